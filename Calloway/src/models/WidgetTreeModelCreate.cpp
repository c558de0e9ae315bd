#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/PointsField.h"
#include "Calloway/models/UploadSource.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelTypes.h"
#include "Calloway/models/WidgetTreeModelWalk.h"

#include "client/DocumentConnection.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/VideoAsset.h"

#include "ferrow/ThreadAffinity.h"

#include <QJsonValue>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

namespace Calloway {

namespace {

const QString sParentId = QStringLiteral("parent_id");
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

QString& homePage()
{
    static QString page = QStringLiteral("about:blank");
    return page;
}

// The kinds a create request can name.
const std::set<std::type_index>& creatableTypes()
{
    static const std::set<std::type_index> types{
        sAnchorWidgetType, sBrowserWidgetType, sNoteWidgetType, sImageWidgetType, sPdfWidgetType,
        sVideoWidgetType,  sVideoInputWidgetType, sCanvasBackgroundType, sConnectorType, sUploadType,
        sIpVideoWidgetType, sRdpWidgetType, sTableType, sAnnotationType};
    return types;
}

// A point drawn uniformly within an eighth of the parent's extent around its centre.
Zephrin::Vector2T<float> randomLocation(const Quillon::CanvasItem& parent)
{
    const Zephrin::SizeT<float> size = parent.size.value();
    const double w = size.width;
    const double h = size.height;
    const float dx = float(std::uniform_real_distribution<double>(-w / 8, w / 8)(gen()));
    const float dy = float(std::uniform_real_distribution<double>(-h / 8, h / 8)(gen()));
    return {float(w / 2) + dx, float(h / 2) + dy};
}

// A mandatory text: present and a non-empty string.
QString mandatoryText(const QVariantMap& parameters, const QString& key)
{
    if (!parameters.contains(key))
        throw std::invalid_argument(QStringLiteral("%1 parameter is mandatory").arg(key).toStdString());
    const QString text = parseString(parameters, key, QString());
    if (text.isEmpty())
        throw std::invalid_argument(QStringLiteral("%1 can't be empty").arg(key).toStdString());
    return text;
}

// Columns and rows: 2 each when missing, 1 when not a positive integer.
Zephrin::SizeT<int> gridSize(const QVariantMap& parameters)
{
    const QVariantMap grid = parameters.value(QStringLiteral("grid_size")).toMap();
    const auto read = [&grid](const QString& key) {
        if (!grid.contains(key))
            return 2;
        bool ok = false;
        const int value = grid.value(key).toInt(&ok);
        return ok && value > 0 ? value : 1;
    };
    return {read(QStringLiteral("columns")), read(QStringLiteral("rows"))};
}

template <typename T>
Futures::Future<Quillon::CanvasItem*> asItem(Futures::Future<T*>&& created)
{
    return std::move(created).thenValue([](T* element) -> Quillon::CanvasItem* { return element; });
}

} // namespace

QString WidgetTreeModel::defaultBrowserHomePage()
{
    return homePage();
}

void WidgetTreeModel::setDefaultBrowserHomePage(const QString& url)
{
    homePage() = url;
}

template <typename T>
void WidgetTreeModel::replyWithElement(int requestId, Futures::Future<T*>&& created)
{
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    // Continued where the commit completes, the main thread, while the new element certainly exists.
    std::move(created).thenTry([this, alive, use = use(), requestId](Futures::Try<T*>&& result) {
        if (alive.expired())
            return;
        if (result.hasException())
            m_client.sendErrorStatus(requestId, result.exception());
        else if (T* element = result.value())
            notifySubscriberOnElement(requestId, *element);
        else
            m_client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR, QStringLiteral("No widget was created"));
    });
}

Korrin::Element* WidgetTreeModel::findNewParent(int requestId, const QVariantMap& parameters, bool readParentId,
                                                QString& parentId)
{
    parentId = readParentId && parameters.contains(sParentId) ? parameters.value(sParentId).toString() : QString();
    Korrin::Element* parent = nullptr;
    if (parentId.isEmpty()) {
        parent = m_documentConnection->documentRoot();
        if (parent)
            parentId = QString::fromUtf8(parent->name());
    } else {
        parent = findElement(parentId);
    }
    if (!parent)
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                 QStringLiteral("There's no node with ID %1 in the document").arg(parentId));
    return parent;
}

void WidgetTreeModel::createElement(const Request& request, std::type_index elementType, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    if (m_documentConnection->isViewOnly()) {
        m_client.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot create elements"));
        return;
    }
    if (!creatableTypes().count(elementType)) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                 QStringLiteral("WidgetType %1 is not supported").arg(widgetTypeStr(elementType)));
        return;
    }
    if (elementType == sAnnotationType) {
        createAnnotationElement(requestId, parameters);
        return;
    }
    if (elementType == sConnectorType) {
        createConnector(request, parameters);
        return;
    }
    if (elementType == sCanvasBackgroundType) {
        replyWithElement(requestId, uploadBackgroundImage(parameters));
        return;
    }
    if (elementType == sUploadType) {
        replyWithElement(requestId, createUpload(parameters));
        return;
    }
    // An anchor always goes to the canvas root.
    QString parentId;
    Korrin::Element* parent = findNewParent(requestId, parameters, elementType != sAnchorWidgetType, parentId);
    if (!parent)
        return;
    auto* item = dynamic_cast<Quillon::CanvasItem*>(parent);
    if (!item) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Node with ID %1 is not a widget").arg(parentId));
        return;
    }
    replyWithElement(requestId, createWidgetImpl(elementType, parameters, *item));
}

Futures::Future<Quillon::CanvasItem*> WidgetTreeModel::createWidgetImpl(std::type_index type,
                                                                        const QVariantMap& parameters,
                                                                        Quillon::CanvasItem& parent)
{
    try {
        if (type == sNoteWidgetType)
            return asItem(createNote(parent, newNote(parameters, parent)));
        const Zephrin::Vector2T<float> location =
            parseLocation(parameters, QStringLiteral("location"), randomLocation(parent));
        const float depth = parseFloat(parameters, QStringLiteral("depth"), 0.0f);
        const float scale = parseFloat(parameters, QStringLiteral("scale"), 1.0f);
        const bool pinned = parseBool(parameters, QStringLiteral("pinned"), false);
        const QString title = parseString(parameters, QStringLiteral("title"), QString());
        const QString fileName = parseString(parameters, QStringLiteral("original_filename"), QString());
        const auto size = [&parameters](float width, float height) {
            return parseSize(parameters, QStringLiteral("size"), Zephrin::SizeT<float>(width, height));
        };
        const auto text = [&parameters](const char* key) {
            return parseString(parameters, QString::fromLatin1(key), QString());
        };
        if (type == sImageWidgetType) {
            const auto area = size(kNaN, kNaN);
            const UploadSource source(text("source"), assetStoreDirectory());
            return asItem(createImageAsset(parent, location, scale, depth, area, source, title, fileName, pinned));
        }
        if (type == sBrowserWidgetType) {
            const auto area = size(1200.0f, 800.0f);
            QString url = text("url");
            if (url.isEmpty())
                url = parseString(parameters, QStringLiteral("Url"), defaultBrowserHomePage());
            const bool transparent = parseBool(parameters, QStringLiteral("transparent_mode"), false);
            return asItem(createBrowser(parent, location, scale, depth, area, url, pinned, transparent));
        }
        if (type == sVideoWidgetType) {
            const auto area = size(kNaN, kNaN);
            const UploadSource source(text("source"), assetStoreDirectory());
            const Quillon::PlaybackState state =
                parsePlaybackState(parameters, QStringLiteral("playback_state"), Quillon::PlaybackState::Stopped);
            const float seek = parseFloat(parameters, QStringLiteral("seek_position"), 0.0f);
            return asItem(createVideoAsset(parent, location, scale, depth, area, source, title, fileName, state, seek,
                                           pinned));
        }
        if (type == sPdfWidgetType) {
            const auto area = size(kNaN, kNaN);
            const UploadSource source(text("source"), assetStoreDirectory());
            const float index = parseFloat(parameters, QStringLiteral("index"), 1.0f);
            return asItem(createPDFAsset(parent, location, scale, depth, area, source, title, fileName, index, pinned));
        }
        if (type == sAnchorWidgetType) {
            const auto area = size(1200.0f, 800.0f);
            const QString name = parseString(parameters, QStringLiteral("anchor_name"), QStringLiteral("New anchor"));
            return asItem(createAnchor(parent, location, scale, depth, area, name, pinned));
        }
        if (type == sVideoInputWidgetType) {
            const QString source = mandatoryText(parameters, QStringLiteral("source"));
            const QString hostId = mandatoryText(parameters, QStringLiteral("host-id"));
            return asItem(createVideoInputWidget(parent, location, scale, depth, {kNaN, kNaN}, source, title, hostId,
                                                 pinned));
        }
        if (type == sTableType) {
            const auto area = size(900.0f, 600.0f);
            return asItem(createTable(parent, location, scale, depth, area, title, gridSize(parameters), pinned));
        }
        if (type == sIpVideoWidgetType) {
            const auto area = size(800.0f, 450.0f);
            const QString source = mandatoryText(parameters, QStringLiteral("source"));
            return asItem(createIpVideo(parent, location, scale, depth, area, source, title, pinned));
        }
        if (type == sRdpWidgetType) {
            const auto area = size(1920.0f, 1080.0f);
            const QString name = mandatoryText(parameters, QStringLiteral("connection-name"));
            return asItem(createRdpConnection(parent, location, scale, depth, area, name, title, pinned));
        }
    } catch (const std::exception&) {
        return Futures::makeFuture<Quillon::CanvasItem*>(Futures::exception_wrapper(std::current_exception()));
    }
    return Futures::makeFuture<Quillon::CanvasItem*>(nullptr);
}

std::unique_ptr<Quillon::Note> WidgetTreeModel::newNote(const QVariantMap& parameters, const Quillon::CanvasItem& parent)
{
    // The keys every kind reads, in their order, then the note's own.
    const Zephrin::Vector2T<float> location =
        parseLocation(parameters, QStringLiteral("location"), randomLocation(parent));
    const float depth = parseFloat(parameters, QStringLiteral("depth"), 0.0f);
    const float scale = parseFloat(parameters, QStringLiteral("scale"), 1.0f);
    const bool pinned = parseBool(parameters, QStringLiteral("pinned"), false);
    const QString title = parseString(parameters, QStringLiteral("title"), QString());
    parseString(parameters, QStringLiteral("original_filename"), QString());
    const auto area = parseSize(parameters, QStringLiteral("size"), Zephrin::SizeT<float>(300.0f, 300.0f));
    const Ferrow::ColorPMA background = parseColor(parameters, QStringLiteral("background_color"), "#FFFFFF");
    const auto textColor = parseColorToOpt(parameters, QStringLiteral("text_color"));
    const auto autoTextColor = parseBoolToOpt(parameters, QStringLiteral("auto_text_color"));
    const QString text = parseString(parameters, QStringLiteral("text"), QString());
    return makeNote(location, scale, depth, area, background, text, title, pinned, autoTextColor, textColor);
}

void WidgetTreeModel::createAnnotationElement(int requestId, const QVariantMap& parameters)
{
    QString parentId;
    Korrin::Element* parent = findNewParent(requestId, parameters, true, parentId);
    if (!parent)
        return;
    if (!isAnnotatableParent(*parent)) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                 QStringLiteral("Annotations cannot be created on node %1").arg(parentId));
        return;
    }
    const QString pointsKey = QStringLiteral("points");
    const PointsField points = parsePointsField(parameters.contains(pointsKey)
                                                    ? QJsonValue::fromVariant(parameters.value(pointsKey))
                                                    : QJsonValue(QJsonValue::Null));
    if (!points.hasPoints()) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, points.message());
        return;
    }
    const Ferrow::ColorPMA lineColor = parseColor(parameters, QStringLiteral("line_color"), "#000000FF");
    std::optional<int> page;
    const QString pageKey = QStringLiteral("page");
    if (parameters.contains(pageKey)) {
        if (typeid(*parent) != typeid(Quillon::PDFAsset)) {
            m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                     QStringLiteral("page is only valid when the parent is a PDF widget"));
            return;
        }
        page = parameters.value(pageKey).toInt();
    }
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    createAnnotation(*parent, points.text(), lineColor, page)
        .thenTry([this, alive, use = use(), requestId](Futures::Try<Quillon::Annotation*>&& result) {
            if (alive.expired())
                return;
            if (result.hasException()) {
                m_client.sendErrorStatus(requestId, result.exception());
                return;
            }
            const Quillon::Annotation& annotation = *result.value();
            QJsonObject object = serializeAnnotation(annotation, true);
            object.insert(QStringLiteral("widget_type"), QStringLiteral("Annotation"));
            if (annotation.host())
                object.insert(sParentId, QString::fromLatin1(annotation.host()->name()));
            m_client.sendJson(requestId, object);
        });
}

// Cloning answers through the same reply.
template void WidgetTreeModel::replyWithElement<Quillon::CanvasItem>(int, Futures::Future<Quillon::CanvasItem*>&&);

} // namespace Calloway
