/*
 * Answers reads of one canvas's widgets straight from the subscribed document tree, and turns a
 * read into a stream by answering first and registering the subscription afterwards. Single
 * widgets go through sendElement, which walks the tree and builds a JSON object; lists go through
 * elementListText, which joins per-element texts and reuses those that m_texts still holds. The
 * constructor hooks the model to archiving and to replacement of the document's root, and the
 * destructor undoes this before it closes the connection. The request handlers assert the main
 * thread.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ClassMemo.h"
#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/CompactJsonWriter.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelTypes.h"
#include "Calloway/models/WidgetTreeModelWalk.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "core/ConnectionState.h"
#include "core/DocumentState.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/VideoAsset.h"

#include <QJsonArray>
#include <QMetaObject>

namespace Calloway {

namespace {

// An element id for comparison with a request's id: its text up to the first zero byte.
QString idText(const Ostrel::Attribute& element)
{
    const QByteArray& name = element.name();
    // indexOf gives -1 when there is no zero byte, and then the whole name is used. A name of the
    // bytes "ab", zero, "cd" compares as "ab".
    const int zero = name.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? name : name.left(zero));
}

// Whether the element's kind is the requested one (any widget matches every kind; kinds compare exactly).
bool isKind(std::type_index requested, const Korrin::Element& element)
{
    return requested == sAnyWidgetType || requested == std::type_index(typeid(element));
}

bool isSupportedByWidgetsEndpoint(const Korrin::Element* element)
{
    // The casts also accept classes derived from these three, and a null element yields false.
    return dynamic_cast<const Quillon::CanvasItem*>(element) || dynamic_cast<const Quillon::CanvasBackground*>(element) ||
           dynamic_cast<const Quillon::Connector*>(element);
}

// What a list reads of a node's class.
struct ListedClass {
    bool canvasElement = false;
    // What the widget routes serve.
    bool widget = false;
    bool video = false;
    bool folder = false;
};

// Looks only at the node's dynamic class and at no field value, so that the answer for one node
// can serve for others of the same class through ClassMemo. Whatever differs between two nodes of
// one class has to be tested apart, as isTimeDependent does with the playback state.
ListedClass listedClass(const Ostrel::Attribute& node)
{
    const auto* element = dynamic_cast<const Korrin::Element*>(&node);
    return ListedClass{dynamic_cast<const Quillon::CanvasElement*>(&node) != nullptr,
                       element && isSupportedByWidgetsEndpoint(element),
                       dynamic_cast<const Quillon::VideoAsset*>(&node) != nullptr,
                       dynamic_cast<const Quillon::Folder*>(&node) != nullptr};
}

bool isInsideUploadsFolder(const Korrin::Element* element, ClassMemo<ListedClass>& classes)
{
    // Starts at the host, so a folder is not counted as inside itself; a folder at any height
    // above the element is enough. The memo is the caller's, which spares repeated casts for the
    // ancestors that many elements share.
    for (const Ostrel::Node* host = element->host(); host; host = host->host()) {
        if (classes.of(*host, listedClass).folder)
            return true;
    }
    return false;
}

// A list request's filter: annotations ride along only on the any-widget list, and only when asked for.
Filter listFilter(std::type_index elementType, const QVariantMap& parameters)
{
    Filter filter(elementType);
    // Only a value that converts to the integer 1 turns annotations on: a missing parameter or the
    // text "true" converts to 0 and leaves them out.
    if (filter.isAnyWidgetFilter())
        filter.setIncludeAnnotations(parameters.value(QStringLiteral("annotations")).toInt() == 1);
    return filter;
}

QJsonObject annotationJson(const Quillon::Annotation& annotation)
{
    QJsonObject object = serializeAnnotation(annotation, true);
    object.insert(QStringLiteral("widget_type"), QStringLiteral("Annotation"));
    // An annotation without a host gets no parent_id here; getElementList sets the key itself from
    // the node it lists.
    if (annotation.host())
        object.insert(QStringLiteral("parent_id"), QString::fromUtf8(annotation.host()->name()));
    return object;
}

// Whether the element's JSON changes with the time alone: a playing video's position does.
bool isTimeDependent(const Korrin::Element& element, const ListedClass& listed)
{
    // The static_cast is valid only because listed.video came from a dynamic_cast on the same
    // class, so the flag must be tested first and must belong to this element.
    return listed.video &&
           static_cast<const Quillon::VideoAsset&>(element).playbackState.value() == Quillon::PlaybackState::Playing;
}

} // namespace

WidgetTreeModel::WidgetTreeModel(ModelHost& client, std::shared_ptr<ConnectionOwner> connectionOwner,
                                 const Korrin::User& user, std::shared_ptr<Korrin::DocumentConnection> documentConnection)
    : m_client(client)
    , m_documentConnection(std::move(documentConnection))
    , m_connectionOwner(std::move(connectionOwner))
    , m_actingUser(user)
{
    if (const auto info = m_documentConnection->documentInfo()) {
        if (Ostrel::Attribute* state = info->attribute("document-state")) {
            state->addListener(
                this,
                [this](Ostrel::Attribute*, int) {
                    // The info is fetched again whenever the state changes, not captured, so the
                    // handler judges the info the connection holds at that moment.
                    const auto current = m_documentConnection->documentInfo();
                    if (current && current->documentState() == Korrin::Archived)
                        onCanvasArchived();
                },
                Ostrel::Attribute::ROLE_CHANGE);
        }
    }
    m_documentConnection->eventAddListener("before-document-root-node-updated", this, Ostrel::Node::SYNCHRONOUS,
                                           [this](const Ferrow::BinaryData&) { onBeforeCanvasRootNodeUpdated(); });
    m_documentConnection->eventAddListener(
        "document-root-node-updated", this, Ostrel::Node::SYNCHRONOUS, [this](const Ferrow::BinaryData&) {
            // Root replacement is followed in two steps: this event only arms a wait for
            // "document-ready". Dropping an earlier wait first means that two root updates in a
            // row leave one listener, not two.
            removeDocumentReadyListener();
            m_documentReadyListenerId = m_documentConnection->eventAddListener(
                "document-ready", this, Ostrel::Node::SYNCHRONOUS, [this](const Ferrow::BinaryData&) {
                    // The wait ends itself before the work starts, so a later "document-ready"
                    // without a new root does not run the handler again.
                    removeDocumentReadyListener();
                    onDocumentReadyAfterRootNodeUpdated();
                });
        });
}

WidgetTreeModel::~WidgetTreeModel()
{
    // The tree may outlive this object's fields: no listener of it may fire from here on.
    m_texts.reset();
    if (!m_subscriptions.empty())
        unsubscribeTreeTemporary();
    if (const auto info = m_documentConnection->documentInfo()) {
        if (Ostrel::Attribute* state = info->attribute("document-state"))
            state->removeListeners(this);
    }
    removeDocumentReadyListener();
    // Closing comes last, since the removals above still go through the connection and its
    // document info.
    m_documentConnection->close();
}

void WidgetTreeModel::setEditable(bool editable)
{
    m_documentConnection->setViewOnly(!editable);
}

QString WidgetTreeModel::docId() const
{
    const auto info = m_documentConnection->documentInfo();
    // The id is withheld unless the connection is in the Connected state, even if the info still
    // carries one; callers must expect an empty string.
    if (!info || m_documentConnection->state() != Korrin::Connected)
        return QString();
    return QString::fromUtf8(info->documentId());
}

QByteArray WidgetTreeModel::docType() const
{
    return Quillon::SharedCanvas::documentType();
}

bool WidgetTreeModel::hasUploadingAssets() const
{
    // Either source is enough: a non-zero count of this model's own answers without asking the
    // connection, and an absent connection counts as not uploading.
    if (m_uploadsInProgress > 0)
        return true;
    const auto connection = m_connectionOwner->connection();
    return connection && connection->isUploading();
}

bool WidgetTreeModel::hasBeenArchived() const
{
    const auto info = m_documentConnection->documentInfo();
    // Missing document info counts as archived, so true does not prove that the Archived state was
    // seen.
    return !info || info->documentState() == Korrin::Archived;
}

Korrin::Element* WidgetTreeModel::findElement(const QString& id) const
{
    // Takes the first element found by name and leaves the kind to the caller, whereas sendElement
    // walks the tree itself and lets the last match of id and kind win.
    return m_documentConnection->findFirstElementByName(id.toUtf8());
}

Quillon::SharedCanvas* WidgetTreeModel::sharedCanvas() const
{
    // Null when there is no root or the root is of another class; the JSON context takes that null
    // as "no canvas".
    return dynamic_cast<Quillon::SharedCanvas*>(m_documentConnection->documentRoot());
}

bool WidgetTreeModel::sendElement(int requestId, std::type_index elementType, const QString& elementId)
{
    const WidgetJsonContext context{sharedCanvas(), Ferrow::TimeStamp::currentTime()};
    QJsonObject object;
    // Every match replaces an earlier one: the last element of the walk with that id and kind answers.
    visitTreePreOrder(m_documentConnection->documentRoot(), [&](Korrin::Element* element) {
        if (!dynamic_cast<const Quillon::CanvasElement*>(element) || idText(*element) != elementId ||
            !isKind(elementType, *element))
            return true;
        if (const auto* annotation = dynamic_cast<const Quillon::Annotation*>(element))
            object = annotationJson(*annotation);
        else
            object = serializeCanvasElement(*element, false, context);
        return true;
    });
    // An empty object doubles as "not found": both serializers put keys into the object of any
    // match, so it stays empty only when nothing matched.
    if (object.isEmpty()) {
        m_client.sendErrorStatus(
            requestId, GCI_NOT_FOUND,
            QStringLiteral("Widget with type %1 and id %2 was not found").arg(widgetTypeStr(elementType), elementId));
        // The error is already sent at this point; false tells subscribeElement to open no stream,
        // and the caller must not answer again.
        return false;
    }
    m_client.sendJson(requestId, object);
    return true;
}

void WidgetTreeModel::getElement(const Request& request, std::type_index elementType, const QString& elementId,
                                 const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    sendElement(request.requestId, elementType, elementId);
}

void WidgetTreeModel::getElementList(const Request& request, std::type_index elementType, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (elementType == sAnnotationType) {
        QByteArray text("[");
        const auto append = [&text](const QJsonObject& object) {
            // The text starts as "[" with size 1, so the first object gets no comma and each later
            // one does; with no annotations the answer is "[]".
            if (text.size() > 1)
                text += ',';
            CompactJsonWriter(text).object(object);
        };
        const QString parentId = parameters.value(QStringLiteral("parent_id")).toString();
        Korrin::Element* node = parentId.isEmpty() ? m_documentConnection->documentRoot() : findElement(parentId);
        if (!node) {
            m_client.sendErrorStatus(request.requestId, GCI_NOT_FOUND,
                                     QStringLiteral("There's no node with ID %1 in the document").arg(parentId));
            return;
        }
        // Only the node's direct attributes are read: annotations of deeper elements appear when
        // their own host is named as parent_id.
        for (const Ostrel::Attribute* child : node->attributes()) {
            if (const auto* annotation = dynamic_cast<const Quillon::Annotation*>(child)) {
                QJsonObject object = annotationJson(*annotation);
                object.insert(QStringLiteral("parent_id"), QString::fromUtf8(node->name()));
                append(object);
            }
        }
        text += ']';
        m_client.sendRawData(request.requestId, text);
        return;
    }
    getElementListImpl(request.requestId, listFilter(elementType, parameters));
}

void WidgetTreeModel::getElementListImpl(int requestId, const Filter& filter)
{
    m_client.sendRawData(requestId, elementListText(filter));
}

QByteArray WidgetTreeModel::elementListText(const Filter& filter)
{
    // Lists with annotations carry their points, which change piecewise: they are built anew each time.
    const bool keep = TreeTextCache::keeping() && !filter.includeAnnotations();
    if (keep) {
        // The cache is given the current root, canvas and connection before it is asked for a
        // list, so the order of these two calls matters. The type alone is enough as a key,
        // because lists with annotations never get here.
        m_texts.watch(m_documentConnection->documentRoot(), sharedCanvas(), m_documentConnection.get());
        if (const QByteArray* kept = m_texts.list(filter.type()))
            return *kept;
    }
    TreeTextCache::ListText text(m_texts, keep);
    bool timeDependent = false;
    // One instant serves the whole list, so all playing videos in it are measured at the same
    // time.
    const WidgetJsonContext context{sharedCanvas(), Ferrow::TimeStamp::currentTime()};
    // In the tree's order, so that the list reads the same from the replica that made the widgets and after a restart.
    ClassMemo<ListedClass> classes;
    visitTreeInNameOrder(m_documentConnection->documentRoot(), [&](Korrin::Element* element) {
        const ListedClass listed = classes.of(*element, listedClass);
        if (!listed.canvasElement)
            return true;
        // The any-widget list takes only what the widget routes serve; uploaded files in folders never.
        if (!filter.match(element->name(), std::type_index(typeid(*element))) ||
            (filter.isAnyWidgetFilter() && !listed.widget) || isInsideUploadsFolder(element, classes))
            return true;
        // A kept text skips the playback test below. That works because a playing video's text is
        // appended as one not to be kept.
        if (text.appendKept(element))
            return true;
        // A playing video's position moves with the clock.
        const bool moving = isTimeDependent(*element, listed);
        timeDependent = timeDependent || moving;
        text.append(
            element,
            [&](CompactJsonWriter& json) { writeCanvasElement(json, *element, filter.includeAnnotations(), context); },
            !moving);
        return true;
    });
    const std::type_index type = filter.type();
    // One playing video keeps the whole list from being stored under its type, since its position
    // would go stale. With one playing video among fifty notes, the next call builds the list
    // again but can still take the notes' texts from the cache.
    return text.finish(timeDependent ? nullptr : &type);
}

void WidgetTreeModel::getAsset(const Request& request, std::type_index elementType, const QString& elementId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    const QString type = widgetTypeStr(elementType);
    if (elementType != sImageWidgetType && elementType != sPdfWidgetType && elementType != sVideoWidgetType) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                 QStringLiteral("Widget type %1 does not support downloading assets").arg(type));
        return;
    }
    Korrin::Element* element = findElement(elementId);
    // The class must be exactly the requested one; an element of a derived class is answered as
    // not found.
    if (!element || !dynamic_cast<const Quillon::CanvasItem*>(element) || std::type_index(typeid(*element)) != elementType) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                 QStringLiteral("Widget with type %1 and id %2 was not found").arg(type, elementId));
        return;
    }
    const auto* asset = dynamic_cast<const Quillon::Asset*>(element);
    if (!asset) {
        m_client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                 QStringLiteral("Widget with type %1 is not a Quillon::Asset").arg(type));
        return;
    }
    // The answer names the asset's local path and original filename as JSON; the file's content is
    // not sent here.
    m_client.sendJson(requestId, QJsonObject{{QStringLiteral("msg"), asset->source.localPath.value()},
                                             {QStringLiteral("original-filename"), asset->findOriginalFilename()}});
}

void WidgetTreeModel::notImplemented(int requestId)
{
    m_client.sendErrorStatus(requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

void WidgetTreeModel::subscribeElementList(const Request& request, std::type_index elementType,
                                           const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const Filter filter = listFilter(elementType, parameters);
    // The full list goes out before the subscription exists, so the stream starts with the
    // complete state and changes follow it. Both steps use the same filter, which keeps the later
    // notices to the kind that was listed.
    getElementListImpl(request.requestId, filter);
    addSubscription(request.requestId, filter);
}

void WidgetTreeModel::subscribeElement(const Request& request, std::type_index elementType, const QString& elementId,
                                       const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!sendElement(request.requestId, elementType, elementId))
        return;
    addSubscription(request.requestId, Filter(elementType, elementId));
}

} // namespace Calloway
