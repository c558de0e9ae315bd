/*
 * Decides which attributes of a file widget the server gets, how its values are copied and which
 * title it shows. initialize needs a live client connection to attach the version-dependent
 * attributes; until then they have no host but still hold values, and copyValues handles them
 * either way. The title methods fall back from set text to file name to class name.
 */
#include "quillon/elements/Asset.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"
#include "quillon/elements/LiveConnection.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"

#include "ferrow/StringUtils.h"
#include "ferrow/Trace.h"
#include "ferrow/VersionString.h"

#include <QRegularExpression>

#include <memory>
#include <typeinfo>

namespace Quillon {

namespace {

// Binds target to the asset source is bound to: by the local store item, or, when this client holds no
// copy, by the public hash alone (the server then duplicates its own copy). An unbound source clears
// target only when clearWhenUnbound is set.
void copyAsset(AssetFile& target, const AssetFile& source, bool clearWhenUnbound)
{
    // With neither a store item nor a hash the item stays null, and the flag alone decides whether
    // the target is cleared or left as it is.
    AssetFile::ItemPtr item = source.storeItem();
    const QByteArray hash = source.publicHashBin();
    if (!item && !hash.isEmpty())
        item = std::make_shared<Korrin::AssetStorage::Item>(QByteArray(), hash, 0, QString());
    if (item || clearWhenUnbound)
        target.setAsset(std::move(item));
}

} // namespace

Asset::Asset() : CanvasItem(0) {}

Asset::~Asset() = default;

void Asset::initialize(Korrin::DocumentConnection& connection)
{
    source.initialize(connection);
    companionsSource.initialize(connection);
    // Without a client the version is unknown and the attributes stay detached. A later call can
    // still attach them, since backdropColor has no host yet.
    const std::shared_ptr<Korrin::ClientToServerConnection> client = liveConnection(connection);
    if (!client) {
        Ferrow::Trace::error("Asset::initialize # No connection to determine version");
        return;
    }
    // Attached once, however often the element is initialised.
    if (backdropColor.host())
        return;
    // The steps build on each other: a 26.07.4 server gets the backdrop, yaw, pitch and field of
    // view but not the roll, and one before 26.07.3 gets none of them.
    const Ferrow::VersionString version = client->serverVersion();
    if (version < Ferrow::VersionString("26.07.3"))
        return;
    // backdropColor is the one tested above to see whether the group was attached, so it has to
    // belong to the lowest version step.
    addAttribute(&backdropColor);
    addAttribute(&modelYaw);
    addAttribute(&modelPitch);
    if (version < Ferrow::VersionString("26.07.4"))
        return;
    addAttribute(&cameraFov);
    if (version < Ferrow::VersionString("26.07.5"))
        return;
    addAttribute(&modelRoll);
}

bool Asset::copyValues(const CanvasElement& other)
{
    const auto* asset = dynamic_cast<const Asset*>(&other);
    if (!asset)
        return false;
    const bool copied = CanvasItem::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(originalFilename, asset->originalFilename);
    copyAsset(source, asset->source, true);
    copyAttributeIfDefinedOnUserLayer(title, asset->title);
    copyAttributeIfDefinedOnUserLayer(backdropColor, asset->backdropColor);
    copyAttributeIfDefinedOnUserLayer(modelYaw, asset->modelYaw);
    copyAttributeIfDefinedOnUserLayer(modelPitch, asset->modelPitch);
    copyAttributeIfDefinedOnUserLayer(cameraFov, asset->cameraFov);
    copyAttributeIfDefinedOnUserLayer(modelRoll, asset->modelRoll);
    // Unlike the main file above, an unbound companions source leaves the target's companions in
    // place.
    copyAsset(companionsSource, asset->companionsSource, false);
    return copied;
}

QString Asset::uiTitle() const
{
    // Simplified before the test, so a title of blanks falls through to the file name.
    const QString shown = title.value().simplified();
    if (!shown.isEmpty())
        return shown;
    const QString fileName = originalFilename.value().simplified();
    if (!fileName.isEmpty())
        return fileName;
    return uiTitleDefault();
}

QString Asset::uiTitleDefault() const
{
    // typeid on the object gives its actual class, so derived assets get their own title without
    // an override: Quillon::ImageAsset becomes ImageAsset and then Image.
    QString name = QString::fromUtf8(Ferrow::StringUtils::demangle(typeid(*this)));
    const int scope = name.lastIndexOf(QLatin1String("::"));
    if (scope >= 0)
        name = name.mid(scope + 2);
    static const QRegularExpression suffix(QStringLiteral("Asset$"));
    // remove edits in place, so it works on a copy and name stays whole for the fallback.
    const QString shortened = QString(name).remove(suffix);
    // The plain asset class would have no title at all.
    return shortened.isEmpty() ? name : shortened;
}

QString Asset::findOriginalFilename() const
{
    if (!originalFilename.value().isEmpty())
        return originalFilename.value();
    // A missing node and a node with an empty name both fall through to the store item.
    if (const Korrin::AssetNode* node = source.assetNode()) {
        if (!node->originalFilename.value().isEmpty())
            return node->originalFilename.value();
    }
    if (const AssetFile::ItemPtr item = source.storeItem())
        return item->originalFilename;
    return QString();
}

} // namespace Quillon
