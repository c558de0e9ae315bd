/*
 * Creates canvas items and sets the background image from uploaded files. createUpload and
 * uploadBackgroundImage wrap the request's source in an UploadSource, check it with the other
 * parameters and discard a staged file on refusal. setSource hands an accepted file to an asset
 * attribute: a staged one has its directory renamed first and removed after the asynchronous
 * import, while a stored one is read in place. m_uploadsInProgress is raised when an import starts
 * and lowered on the main thread when it ends, whether it worked or not.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/models/UploadSource.h"
#include "Calloway/models/WidgetJson.h"

#include "assets/AssetStorage.h"
#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "ferrow/Trace.h"
#include "folders/Folder.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/AssetFile.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/VideoAsset.h"
#include "quillon/values/CanvasBackgroundNames.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <limits>

#include <cstdio>

namespace Calloway {

namespace {

// The empty directory once the store took its file; the whole of it when the file was not taken.
void removeStagingDirectory(const QString& directory, bool imported)
{
    QDir dir(directory);
    // After an import the directory should be empty, so a plain rmdir through the parent is
    // enough, and it refuses to delete anything left inside: for /s/up1 it runs on /s with the
    // name up1. After a failed import the file may still be there, so the content goes too.
    const bool removed = imported ? QDir(QFileInfo(directory).absolutePath()).rmdir(dir.dirName()) : dir.removeRecursively();
    if (!removed)
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Failed to delete directory %s",
                                directory.toUtf8().constData());
}

// Gives an already finished future that holds the error, so callers receive refusals and results
// the same way.
template <typename T>
Futures::Future<T*> refused(const QString& message, FxErrorCodeEnum code)
{
    return Futures::makeFuture<T*>(RestapiError(message, code));
}

// Widens the element pointer, so the differing upload futures share one return type.
template <typename T>
Futures::Future<Quillon::CanvasItem*> asItem(Futures::Future<T*>&& created)
{
    return std::move(created).thenValue([](T* element) -> Quillon::CanvasItem* { return element; });
}

// The front end removes its staging directory once the request is answered, which may be before the store
// has copied a large file: the directory is renamed first, so the import owns it until it ends. The new
// name keeps the staging prefix, so that the start-up sweep still finds one left by an ended process, and
// ends in the taken suffix, so that no later request passes it for a staging directory of its own.
// Returns the file's new path, or its old one when the rename fails.
QString takeStagingDirectory(const UploadSource& source)
{
    const QString staged = source.stagingDirectory();
    const QString taken = staged + UploadSource::takenSuffix();
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(taken).constData()) != 0)
        return source.path();
    // Only the directory changes its name: /s/up1/a.png becomes /s/up1 with the taken suffix, then
    // /a.png.
    return taken + QLatin1Char('/') + QFileInfo(source.path()).fileName();
}

} // namespace

QString WidgetTreeModel::assetStoreDirectory() const
{
    if (const auto connection = m_documentConnection->connection()) {
        if (const auto manager = connection->connectionManager()) {
            if (const auto store = manager->assetStorage())
                return store->rootDir();
        }
    }
    // Reached when a link on the way to the store is null; the upload methods then pass an empty
    // directory to UploadSource.
    return QString();
}

void WidgetTreeModel::discardStagedUpload(const UploadSource& source) const
{
    // Only a staged directory is removed, with its content; a stored asset stays.
    if (source.kind() == UploadSource::Kind::Staged)
        removeStagingDirectory(source.stagingDirectory(), false);
}

Futures::Future<Quillon::CanvasItem*> WidgetTreeModel::createUpload(const QVariantMap& parameters)
{
    const UploadSource source(parseString(parameters, QStringLiteral("source"), QString()), assetStoreDirectory());
    // Whatever refuses the request, a staged file nobody takes goes with its directory.
    const auto refuse = [this, &source](const QString& message, FxErrorCodeEnum code) {
        discardStagedUpload(source);
        return refused<Quillon::CanvasItem>(message, code);
    };
    Quillon::SharedCanvas* canvas = sharedCanvas();
    Quillon::Folder* folder = canvas ? canvas->uploadFolder() : nullptr;
    if (!folder)
        return refuse(QStringLiteral("Can't find uploads-folder node"), GCI_INTERNAL_SERVER_ERROR);
    const QString title = parseString(parameters, QStringLiteral("title"), QString());
    const QString uploadType = parameters.value(QStringLiteral("upload_type")).toString();
    const Zephrin::Vector2T<float> origin(0.0f, 0.0f);
    if (uploadType.toLower() == QLatin1String("note")) {
        // A note needs no file, so one staged with the request is dropped before the note is made.
        discardStagedUpload(source);
        const Ferrow::ColorPMA background = parseColor(parameters, QStringLiteral("background_color"), "#FFFFFF");
        const QString text = parseString(parameters, QStringLiteral("text"), QString());
        return asItem(createNoteUpload(*folder, origin, 1.0f, 0.0f, {300.0f, 300.0f}, background, text, title, false));
    }
    // An empty type counts as an asset, and letter case is ignored: "Asset" passes, "sound" is
    // refused.
    if (!uploadType.isEmpty() && uploadType.toLower() != QLatin1String("asset"))
        return refuse(QStringLiteral("Invalid upload_type %1").arg(uploadType), GCI_BAD_REQUEST);
    if (source.given().isEmpty())
        return refuse(QStringLiteral("asset upload has empty source"), GCI_INTERNAL_SERVER_ERROR);
    // Only the front end's staged file or a stored asset is read, never another file the request names.
    if (!source.accepted())
        return refuse(QStringLiteral("asset upload source is not an uploaded file"), GCI_BAD_REQUEST);
    const QString fileName = parseString(parameters, QStringLiteral("original_filename"), QString());
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(source.path());
    if (!mime.isValid())
        return refuse(QStringLiteral("Can't identify MIME type for upload"), GCI_BAD_REQUEST);
    const QString name = mime.name();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Zephrin::SizeT<float> noSize(nan, nan);
    // The part before the slash decides: "image/png" gives "image". PDF is compared by its whole
    // name, and other valid types, such as "text/plain", become generic assets.
    if (name.section(QLatin1Char('/'), 0, 0) == QLatin1String("image"))
        return asItem(createImageAssetUpload(*folder, origin, 1.0f, 0.0f, noSize, source, title, fileName, false));
    if (name.section(QLatin1Char('/'), 0, 0) == QLatin1String("video"))
        return asItem(createVideoAssetUpload(*folder, origin, 1.0f, 0.0f, noSize, source, title, fileName,
                                             Quillon::PlaybackState::Stopped, 0.0f, false));
    if (name == QLatin1String("application/pdf"))
        return asItem(createPDFAssetUpload(*folder, origin, 1.0f, 0.0f, noSize, source, title, fileName, 1.0f, false));
    return asItem(createGenericAssetUpload(*folder, origin, 1.0f, 0.0f, noSize, source, title, fileName, false));
}

Futures::Future<Quillon::CanvasBackground*> WidgetTreeModel::uploadBackgroundImage(const QVariantMap& parameters)
{
    const QString sourceKey = QStringLiteral("source");
    // A missing key gives an empty string here; the key itself is checked later, once refuse can
    // answer.
    const UploadSource source(parameters.value(sourceKey).toString(), assetStoreDirectory());
    const auto refuse = [this, &source](const QString& message, FxErrorCodeEnum code) {
        discardStagedUpload(source);
        return refused<Quillon::CanvasBackground>(message, code);
    };
    Quillon::SharedCanvas* canvas = sharedCanvas();
    Quillon::CanvasBackground* background = canvas ? canvas->background() : nullptr;
    if (!background)
        return refuse(QStringLiteral("Background attribute not found"), GCI_INTERNAL_SERVER_ERROR);
    if (!parameters.contains(sourceKey))
        return refuse(QStringLiteral("Missing source parameter from restapi frontend"), GCI_INTERNAL_SERVER_ERROR);
    std::optional<Ferrow::ColorPMA> color;
    const QString colorKey = QStringLiteral("background_color");
    // The present colour serves as parseColor's default. Without the key the optional stays empty
    // and the colour is not written at all.
    if (parameters.contains(colorKey))
        color = parseColor(parameters, colorKey, colorText(background->backgroundColor.value()).toUtf8());
    std::optional<Quillon::CanvasBackground::FitType> fit;
    const QString fitKey = QStringLiteral("fit");
    if (parameters.contains(fitKey)) {
        const QString text = parameters.value(fitKey).toString();
        // The flag tells an unknown name from a found value, so the cast below only sees values
        // the lookup found.
        const Ostrel::EnumNames::Lookup found = Quillon::backgroundImageFitTypes().valueOf(text.toUtf8());
        if (!found.found)
            return refuse(QStringLiteral("Unsupported image fit type: %1").arg(text), GCI_BAD_REQUEST);
        fit = Quillon::CanvasBackground::FitType(found.value);
    }
    // Only the front end's staged file or a stored asset is read, never another file the request names.
    if (!source.accepted())
        return refuse(QStringLiteral("background image source is not an uploaded file"), GCI_BAD_REQUEST);
    // Nothing is written to the background before this line, so a refused request leaves it as it
    // was.
    background->backgroundType.setValue(Quillon::CanvasBackground::Type::Image);
    if (color)
        background->backgroundColor.setValue(*color);
    if (fit)
        background->backgroundImageSize.setValue(*fit);
    setSource(background->backgroundImage, source);
    // Answers at once with the background; the import that setSource started may still be running.
    return Futures::makeFuture<Quillon::CanvasBackground*>(background);
}

// Collects the names of the folder's direct items in lower case and accepts a candidate only if it
// is not among them, so "Photo" is refused where "photo" exists.
QString WidgetTreeModel::makeUniqueUploadName(const QString& base, const Quillon::Folder& folder)
{
    QSet<QString> taken;
    for (const Ostrel::Attribute* child : folder.attributes()) {
        if (const auto* item = dynamic_cast<const Quillon::FolderItem*>(child))
            taken.insert(item->folderItemName.value().toLower());
    }
    return Brevia::Folder::makeUniqueName(
        base, [&taken](const QString& name) { return !taken.contains(name.toLower()); }, Brevia::Folder::NumberedName);
}

void WidgetTreeModel::setSource(Quillon::AssetFile& asset, const UploadSource& source)
{
    // An empty source returns silently and any other refused one is logged; the asset is left
    // unchanged both ways.
    if (!source.accepted()) {
        if (!source.given().isEmpty())
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Warning,
                                    "Refused asset source %s: neither a staged upload nor a stored asset",
                                    source.given().toUtf8().constData());
        return;
    }
    const bool staged = source.kind() == UploadSource::Kind::Staged;
    // The rename comes before the import starts, so the path handed over does not change during
    // it.
    const QString path = staged ? takeStagingDirectory(source) : source.path();
    ++m_uploadsInProgress;
    // The model may be gone when the import ends. The weak pointer lets the last step find out
    // before it touches a member.
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    Quillon::AssetFile::SetAssetFuture started =
        staged ? asset.setAssetFromTemporaryFile(path, QString()) : asset.setAssetFromFile(path, QString());
    Futures::Executor* mainThread = m_client.mainThreadExecutor();
    // This step uses only its own copies of staged and path, so it needs no model and can run
    // before the switch to the main thread.
    std::move(started.itemFuture)
        .thenTry([staged, path](Futures::Try<Quillon::AssetFile::ItemPtr>&& result) {
            const bool imported = result.hasValue();
            if (!imported)
                Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Failed to import asset %s: %s",
                                        path.toUtf8().constData(), result.exception().what().c_str());
            // The path already carries the taken name, or the old one after a failed rename, so
            // its parent is the directory to remove either way.
            if (staged)
                removeStagingDirectory(QFileInfo(path).absolutePath(), imported);
        })
        .via(mainThread)
        .thenTry([this, alive](Futures::Try<Futures::Unit>&&) {
            // Reached after success and failure alike, as thenTry takes both, so the count raised
            // above is lowered once per import while the model lives.
            if (!alive.expired())
                --m_uploadsInProgress;
        });
}

} // namespace Calloway
