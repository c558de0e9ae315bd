/*
 * Turns changes of a canvas's server tree into messages on open REST streams, each following one
 * note or a list of widgets. Tree events update private elements (replicas), whose listeners build
 * the JSON text. The text passes through reply, which holds it during a transaction, then send,
 * which checks the caller's right and queues it until the caller has caught up, then deliver,
 * which writes it or ends the stream. A reply can end streams and drop replicas, so the code that
 * replies works from copied request ids and looks streams up again. Observation of the document
 * starts with the first stream and stops with the last.
 */
#include "Calloway/models/CanvasStreamFeed.h"

#include "Calloway/models/CanvasNodeIndex.h"
#include "Calloway/models/ModelHost.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelTypes.h"
#include "Calloway/rest/CompactJsonWriter.h"
#include "Calloway/rest/TypeRegistry.h"

#include "accounts/PermissionManager.h"

#include "client/Element.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "ostrel/Attribute.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/AssetFile.h"
#include "quillon/elements/Note.h"
#include "server/KorrinServer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <exception>
#include <utility>

namespace Calloway {

namespace {


// Whether node is inner or one of its ancestors.
bool isWithin(const Korrin::ServerNode& inner, const Korrin::ServerNode& node)
{
    // Climbs by parent links with a shared pointer held at each step, so inner must itself be
    // owned by one. A node counts as within itself.
    for (auto at = inner.shared_from_this(); at; at = at->parent()) {
        if (at.get() == &node)
            return true;
    }
    return false;
}

// Calls function with node and every node below it, node first.
void forEachInSubtree(const Korrin::ServerNode& node, const std::function<void(const Korrin::ServerNode&)>& function)
{
    function(node);
    for (const auto& entry : node.children())
        forEachInSubtree(*entry.second, function);
}

// A name "ab", zero byte, "cd" gives "ab"; a name with no zero byte is the id as a whole.
QByteArray idOf(const Korrin::ServerNode& node)
{
    const int zero = node.name.indexOf('\0');
    return zero < 0 ? node.name : node.name.left(zero);
}

// A list stream's message that the node's widget is gone.
QByteArray deletedText(std::type_index kind, const Korrin::ServerNode& node)
{
    // List streams carry arrays, so even a single deletion is wrapped in an array of one.
    return QJsonDocument(QJsonArray{serializeDeletedWidget(kind, QString::fromUtf8(idOf(node)))})
        .toJson(QJsonDocument::Compact);
}

} // namespace

CanvasStreamFeed::CanvasStreamFeed(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                                   ElementMaker make, WidgetKind kindOf, ListWriter relist)
    : m_host(host)
    , m_document(std::move(document))
    , m_make(std::move(make))
    , m_kindOf(std::move(kindOf))
    , m_relist(std::move(relist))
{
}

CanvasStreamFeed::~CanvasStreamFeed()
{
    // Takes the feed off the document and the permission signal, which would otherwise go on
    // calling an object that is gone.
    watch(false);
}

void CanvasStreamFeed::watch(bool on)
{
    // Repeated calls with the same value do nothing, so add and addList can call this for every
    // stream without registering the observer twice.
    if (on == m_watching)
        return;
    m_watching = on;
    Korrin::PermissionManager* permissions = m_host.server().permissionManager();
    if (on) {
        m_document->addObserver(this);
        // A caller who may no longer read the canvas loses its copy when the main thread next runs, as here.
        const std::shared_ptr<Korrin::ServerDocumentHost> server = m_document->host();
        // Without a permission manager or a document host there is no such signal, and a lost
        // right is then noticed when the next text is sent.
        if (permissions && server)
            permissions->permissionsChanged.addListener(m_alive, server->mainThreadExecutor(),
                                                        [this](const std::shared_ptr<Korrin::PermissionNode>&) {
                                                            rightsChanged();
                                                        });
    } else {
        if (permissions)
            permissions->permissionsChanged.removeListeners(m_alive);
        m_document->removeObserver(this);
        // The end of a transaction under way will not be heard any more: a flag left set would
        // make the replies of a later stream wait for it, and the replies held so far have no
        // stream to go to.
        m_inTransaction = false;
        m_held.clear();
    }
}

bool CanvasStreamFeed::add(int requestId, const Korrin::ServerNode& note, std::function<bool()> mayRead,
                           CaughtUp caughtUp)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A replica already there is shared by all streams of the note; false means that no element
    // could be made for it, and no stream is then opened.
    if (!replicaOf(note) && !makeReplica(note))
        return false;
    m_streams.insert_or_assign(
        requestId, Stream{idOf(note), &note, std::move(mayRead), std::move(caughtUp), false, sNoteWidgetType, 0, {}});
    watch(true);
    return true;
}

void CanvasStreamFeed::addList(int requestId, std::type_index kind, std::function<bool()> mayRead,
                               CaughtUp caughtUp)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The present arrival count is kept as the moment the list opened. With the count at 5, a node
    // numbered 4 was there before and keeps its place in the tree, while one numbered 5 or more
    // came later and goes after its siblings.
    m_streams.insert_or_assign(
        requestId, Stream{{}, nullptr, std::move(mayRead), std::move(caughtUp), true, kind, m_arrivals, {}});
    watch(true);
}

bool CanvasStreamFeed::hasListStreams() const
{
    return std::any_of(m_streams.begin(), m_streams.end(), [](const auto& entry) { return entry.second.list; });
}

// A stream of one note has a kind too, but is never a list, so it answers false here for every
// widget.
bool CanvasStreamFeed::Stream::lists(std::type_index widget) const
{
    return list && (kind == sAnyWidgetType || kind == widget);
}

bool CanvasStreamFeed::listsKind(std::type_index widget) const
{
    return std::any_of(m_streams.begin(), m_streams.end(),
                       [widget](const auto& entry) { return entry.second.lists(widget); });
}

bool CanvasStreamFeed::remove(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Its replies that still wait tell of changes made while the stream was open: they go out first.
    sendWaiting(requestId, false);
    // Looked up only after the waiting replies went out, because one of them may itself have ended
    // the stream; the caller then gets false, as for an unknown request.
    if (m_streams.count(requestId) == 0)
        return false;
    drop(requestId);
    return true;
}

// Forgets the stream without telling its caller. It is erased first, since both the pruning and
// the test for the last stream go by what is left in the table. The arrival counter itself keeps
// running, so numbers are not used twice.
void CanvasStreamFeed::drop(int requestId)
{
    m_streams.erase(requestId);
    if (!hasListStreams()) {
        m_arrived.clear();
        m_arrivedAfterPrune = 0;
    }
    pruneReplicas();
    if (m_streams.empty())
        watch(false);
}

void CanvasStreamFeed::pruneReplicas()
{
    // While a list stream is open, a widget's element is kept from its first change on.
    if (m_notifying > 0 || hasListStreams())
        return;
    std::erase_if(m_replicas, [this](const auto& replica) {
        return std::none_of(m_streams.begin(), m_streams.end(),
                            [&replica](const auto& entry) { return entry.second.node == replica.first; });
    });
}

// A copy of the request ids, for loops whose replies may erase entries from the stream table.
std::set<int> CanvasStreamFeed::streams() const
{
    std::set<int> ids;
    for (const auto& entry : m_streams)
        ids.insert(entry.first);
    return ids;
}

CanvasStreamFeed::Replica* CanvasStreamFeed::replicaOf(const Korrin::ServerNode& node)
{
    const auto found = m_replicas.find(&node);
    // The weak pointer tells a node at the address of one gone from another.
    return found != m_replicas.end() && found->second.node.lock().get() == &node ? &found->second : nullptr;
}

// As replicaOf, but makes a missing replica when an open list shows the node's kind. Null means
// that nobody listens to this widget or that no element could be made. The pointer is good only
// until the replica is dropped or replaced.
CanvasStreamFeed::Replica* CanvasStreamFeed::listReplicaOf(const Korrin::ServerNode& node)
{
    if (Replica* replica = replicaOf(node))
        return replica;
    const std::optional<std::type_index> kind = m_kindOf ? m_kindOf(node) : std::nullopt;
    if (!kind || !listsKind(*kind) || !makeReplica(node, Values::AtLastList))
        return nullptr;
    return replicaOf(node);
}

// Makes the element first and attaches the listeners afterwards, so the values the maker puts in
// send nothing; only later changes do. A replica already held for the node is replaced.
bool CanvasStreamFeed::makeReplica(const Korrin::ServerNode& node, Values values)
{
    std::unique_ptr<Korrin::Element> element(m_make(node, values));
    if (!element)
        return false;
    followServerStore(*element, m_host.server());
    // A copy's model sends the whole note whenever one of these values changes, derived ones too.
    for (const char* name : widgetTrackedAttributes(*element)) {
        // The listener keeps the node's address merely as a key: replicaChanged looks it up and
        // does nothing when no replica is held under it.
        if (Ostrel::Attribute* attribute = element->attribute(name))
            attribute->addListener([this, key = &node](Ostrel::Attribute*, int) { replicaChanged(key); },
                                   Ostrel::Attribute::ROLE_CHANGE);
    }
    const std::shared_ptr<Korrin::ServerNode> parent = node.parent();
    m_replicas.insert_or_assign(
        &node, Replica{node.weak_from_this(), std::move(element), parent ? QString::fromUtf8(parent->name) : QString()});
    return true;
}

// The canvas element that widgets' texts are written against, made again when the tree has another
// root. Null when there is no root or its element is not a shared canvas.
const Quillon::SharedCanvas* CanvasStreamFeed::canvas()
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!root)
        return nullptr;
    if (m_canvas.node.lock() != root) {
        std::unique_ptr<Korrin::Element> element(m_make(*root, Values::None));
        if (!dynamic_cast<Quillon::SharedCanvas*>(element.get()))
            element.reset();
        // Stored even when the element was refused, so that a root which gives no canvas is not
        // tried again for each text.
        m_canvas = Replica{root, std::move(element), {}};
        takeAnchorOrder();
    }
    return static_cast<const Quillon::SharedCanvas*>(m_canvas.element.get());
}

void CanvasStreamFeed::followServerStore(Korrin::Element& element, Korrin::KorrinServer& server)
{
    // Looks at the element's own attributes only and points its asset files at the server's
    // storage.
    for (Ostrel::Attribute* attribute : element.attributes()) {
        if (auto* file = dynamic_cast<Quillon::AssetFile*>(attribute))
            file->followStore(server.assetStorage(), server.mainThreadExecutor());
    }
}

void CanvasStreamFeed::readAnchorOrder(Quillon::SharedCanvas& canvas, const Korrin::ServerNode& root)
{
    // A missing attribute, or one that is not a vector, leaves this empty, and the canvas's order
    // is then cleared rather than kept from before.
    std::vector<long> ids;
    const std::shared_ptr<Korrin::ServerAttribute> order = root.childAttribute(canvas.anchorIds.name());
    if (const Korrin::ServerAttributeVectorContainer* vector = order ? order->asVectorContainerAttribute() : nullptr) {
        ids.reserve(vector->count());
        for (uint32_t index = 0; index < vector->count(); ++index)
            ids.push_back(long(vector->elementAsVariant(index).toLongLong()));
    }
    canvas.anchorIds.replaceAll(std::move(ids));
}

void CanvasStreamFeed::takeAnchorOrder()
{
    auto* shared = static_cast<Quillon::SharedCanvas*>(m_canvas.element.get());
    const std::shared_ptr<const Korrin::ServerNode> root = m_canvas.node.lock();
    if (shared && root)
        readAnchorOrder(*shared, *root);
}

// Acts only on the root's anchor order, and only while some list shows anchors. The texts depend
// on that order, so the canvas element must take the new one before any of them is written.
void CanvasStreamFeed::anchorOrderChanged(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute)
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    const std::type_index anchor = typeid(Quillon::Anchor);
    if (&node != root.get() || !dynamic_cast<const Korrin::ServerAttributeVectorContainer*>(&attribute) ||
        attribute.name() != "anchor-ids" || !m_kindOf || !listsKind(anchor))
        return;
    // For a new root canvas() makes the element and reads the order itself; otherwise the element
    // stays and only its order is read again.
    if (m_canvas.node.lock() != root) {
        canvas();
    } else {
        takeAnchorOrder();
    }
    // A copy's model sends every anchor again when the canvas's anchor order changes at all, in its tree's order.
    const auto isAnchor = [this, anchor](const Korrin::ServerNode& at) {
        return m_kindOf(at) == std::optional<std::type_index>(anchor);
    };
    // Each anchor's text is written once and shared by the streams, which differ only in the order
    // they send the anchors in.
    std::map<const Korrin::ServerNode*, QByteArray> texts;
    forEachInSubtree(*root, [this, &isAnchor, &texts](const Korrin::ServerNode& at) {
        if (!isAnchor(at))
            return;
        if (const Replica* replica = listReplicaOf(at))
            texts.emplace(&at, '[' + textOf(*replica) + ']');
    });
    for (const int requestId : streams()) {
        const auto found = m_streams.find(requestId);
        if (found == m_streams.end() || !found->second.lists(anchor))
            continue;
        forEachInCopyOrder(*root, found->second.opened, [&](const Korrin::ServerNode& at) {
            const auto text = texts.find(&at);
            if (text != texts.end())
                reply(requestId, text->second, Kind::Text);
        });
    }
}

// The children as a copy opened at that moment holds them: first those it was given with the tree,
// in the tree's order, then the later ones by arrival. With opened at 5 and children a, b, c,
// where a arrived as 7 and b as 6, the result is c, b, a.
std::vector<const Korrin::ServerNode*> CanvasStreamFeed::childrenInCopyOrder(const Korrin::ServerNode& node,
                                                                           uint64_t opened) const
{
    std::vector<const Korrin::ServerNode*> children;
    std::vector<std::pair<uint64_t, const Korrin::ServerNode*>> later;
    for (const auto& entry : node.children()) {
        const Korrin::ServerNode* child = entry.second.get();
        const auto arrival = m_arrived.find(child);
        // The address alone is not enough: an entry left by a freed node must not give its number
        // to a new node at the same address.
        if (arrival != m_arrived.end() && arrival->second.seq >= opened && arrival->second.node.lock().get() == child)
            later.emplace_back(arrival->second.seq, child);
        else
            children.push_back(child);
    }
    std::sort(later.begin(), later.end());
    for (const auto& [seq, child] : later)
        children.push_back(child);
    return children;
}

void CanvasStreamFeed::forEachInCopyOrder(const Korrin::ServerNode& node, uint64_t opened,
                                          const std::function<void(const Korrin::ServerNode&)>& function) const
{
    // The node itself comes before its children, so a parent is told of before what lies below it.
    function(node);
    for (const Korrin::ServerNode* child : childrenInCopyOrder(node, opened))
        forEachInCopyOrder(*child, opened, function);
}

void CanvasStreamFeed::arrived(const Korrin::ServerNode& node)
{
    if (!hasListStreams())
        return;
    // A node that arrives again, as by a move, takes a new number and so goes to the end of its
    // siblings once more.
    m_arrived.insert_or_assign(&node, Arrival{node.weak_from_this(), m_arrivals++});
    // The entries of nodes gone are dropped each time the table has doubled, so that a canvas with churn keeps it
    // to about twice the nodes still there.
    if (m_arrived.size() >= 2 * m_arrivedAfterPrune + 64) {
        std::erase_if(m_arrived, [](const auto& entry) { return entry.second.node.expired(); });
        m_arrivedAfterPrune = m_arrived.size();
    }
}

// Puts one server value into the node's replica. Nothing is sent from here: setting the value sets
// off the listeners that makeReplica attached, and these send the text. Nodes without a replica,
// attributes that are not simple or hold no value, and names the element does not have are passed
// over.
void CanvasStreamFeed::takeValue(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute)
{
    Replica* replica = listReplicaOf(node);
    const auto* simple = replica ? dynamic_cast<const Korrin::ServerAttributeSimple*>(&attribute) : nullptr;
    Ostrel::Attribute* target = simple && simple->hasValue() ? replica->element->attribute(attribute.name()) : nullptr;
    if (!target)
        return;
    // A reply may end the last stream of the note while its value tells the listeners: the replica stays until
    // the value is done.
    ++m_notifying;
    try {
        simple->valueToAttr(*target);
    } catch (const std::exception&) {
        // A copy keeps what it had of a value it cannot read.
    }
    // Counted down before the pruning, which would otherwise return at once, and reached after a
    // failed read too, since the exception is caught above.
    --m_notifying;
    pruneReplicas();
}

QByteArray CanvasStreamFeed::textOf(const Replica& replica)
{
    QByteArray text;
    CompactJsonWriter json(text);
    // The replica is alone: its host's id and the canvas's anchor order come from the server's tree.
    const WidgetJsonContext context{canvas(), Ferrow::TimeStamp::currentTime()};
    writeCanvasElement(json, *replica.element, false, context, replica.parentId);
    return text;
}

// Sends the widget's present text to the lists that show its kind and to the streams of that very
// node. It is called by the element's listeners, and directly where no attribute changed, as after
// a move.
void CanvasStreamFeed::replicaChanged(const Korrin::ServerNode* node)
{
    const auto found = m_replicas.find(node);
    if (found == m_replicas.end())
        return;
    // Streams of a single widget are opened for notes only, so without a list another kind of
    // widget has nobody to tell, and the text is not built.
    const bool lists = hasListStreams();
    if (!lists && !dynamic_cast<const Quillon::Note*>(found->second.element.get()))
        return;
    // Written before the first reply. After the lists are served, only this text and the node's
    // address are used, as a reply may have dropped the replica.
    const QByteArray text = textOf(found->second);
    const Korrin::Element& element = *found->second.element;
    if (lists)
        replyToLists(typeid(element), '[' + text + ']');
    // Collected first, because a reply can erase its stream from the table this loop walks.
    std::vector<int> ids;
    for (const auto& [requestId, stream] : m_streams) {
        if (stream.node == node)
            ids.push_back(requestId);
    }
    for (const int requestId : ids)
        reply(requestId, text, Kind::Text);
    pruneReplicas();
}

void CanvasStreamFeed::replyToLists(std::type_index kind, const QByteArray& text)
{
    for (const int requestId : streams()) {
        const auto found = m_streams.find(requestId);
        if (found != m_streams.end() && found->second.lists(kind))
            reply(requestId, text, Kind::Text);
    }
}

// Tells each list of the node and all below it, node first. It goes by the server's nodes and not
// by replicas, so widgets that never changed, and so have no element here, are reported too.
void CanvasStreamFeed::listDeleted(const Korrin::ServerNode& node)
{
    if (!m_kindOf || !hasListStreams())
        return;
    for (const int requestId : streams()) {
        const auto found = m_streams.find(requestId);
        if (found == m_streams.end() || !found->second.list)
            continue;
        forEachInCopyOrder(node, found->second.opened, [this, requestId, &found](const Korrin::ServerNode& gone) {
            const std::optional<std::type_index> kind = m_kindOf(gone);
            if (kind && found->second.lists(*kind))
                reply(requestId, deletedText(*kind, gone), Kind::Text);
        });
    }
}

// Ends the streams of callers who lost the canvas: all of them, or those whose right to read is
// gone now. The ids are gathered before anything is sent, since ending a stream changes the table.
void CanvasStreamFeed::canvasGone(bool forAll)
{
    std::vector<int> ending;
    for (const auto& [requestId, stream] : m_streams) {
        if (forAll || !stream.mayRead())
            ending.push_back(requestId);
    }
    if (ending.empty())
        return;
    // A copy that loses its canvas hears of each widget leaving it, root first; a list then ends.
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (root && m_kindOf) {
        for (const int requestId : ending) {
            const auto found = m_streams.find(requestId);
            if (found == m_streams.end() || !found->second.list)
                continue;
            const Stream& stream = found->second;
            forEachInCopyOrder(*root, stream.opened, [this, requestId, &stream](const Korrin::ServerNode& gone) {
                const std::optional<std::type_index> widget = m_kindOf(gone);
                // Sent as Gone and not as Text: send drops a list's Text once its caller may not
                // read, which is the very case here, and these deletions must still reach the
                // caller.
                if (widget && stream.lists(*widget))
                    reply(requestId, deletedText(*widget, gone), Kind::Gone);
            });
        }
    }
    for (const int requestId : ending) {
        const auto found = m_streams.find(requestId);
        // Comes after the deletions, so that a list closes only when its widgets have been
        // reported; a note's stream gets its own deletion message instead.
        if (found != m_streams.end())
            reply(requestId, {}, found->second.list ? Kind::Archived : Kind::Deleted);
    }
}

void CanvasStreamFeed::rightsChanged()
{
    FERROW_ASSERT_MAIN_THREAD();
    canvasGone(false);
}

// Every message starts here. Inside a transaction it is kept in order until transactionEnded;
// outside one it goes straight to send.
void CanvasStreamFeed::reply(int requestId, QByteArray text, Kind kind)
{
    Held held{requestId, std::move(text), kind};
    if (m_inTransaction)
        m_held.push_back(std::move(held));
    else
        send(std::move(held));
}

void CanvasStreamFeed::send(Held held)
{
    const auto found = m_streams.find(held.requestId);
    if (found == m_streams.end())
        return;
    Stream& stream = found->second;
    // Checked as the change is made: a caller that may no longer read the canvas has lost the copy of it, and
    // with it the note; a list stream hears of nothing more.
    if (held.kind == Kind::Text && !stream.mayRead()) {
        if (stream.list)
            return;
        // For a note the text turns into the note's deletion, which keeps its place behind replies
        // already waiting and then ends the stream.
        held = Held{held.requestId, {}, Kind::Deleted};
    }
    Futures::Future<Futures::Unit> caughtUp = stream.caughtUp ? stream.caughtUp() : Futures::makeFuture();
    // Both are needed: a ready reply sent past a waiting queue would overtake older changes.
    if (stream.waiting.empty() && caughtUp.isReady()) {
        deliver(held);
        return;
    }
    const int requestId = held.requestId;
    // The ticket finds this reply again when its wait is over. If ticket 2 is ready before ticket
    // 1, it is only marked; once 1 is ready, both go out, 1 first.
    const uint64_t ticket = ++m_tickets;
    stream.waiting.push_back(Waiting{std::move(held), ticket, false});
    const std::weak_ptr<void> alive = m_alive;
    // A failed wait sends all the same: the caller's model can hear of nothing more.
    std::move(caughtUp).thenTry([this, alive, requestId, ticket](const Futures::Try<Futures::Unit>&) {
        // The wait can outlast the feed, so the token is tested before any member is touched.
        if (alive.expired())
            return;
        const auto found = m_streams.find(requestId);
        if (found == m_streams.end())
            return;
        for (Waiting& waiting : found->second.waiting) {
            if (waiting.ticket == ticket)
                waiting.ready = true;
        }
        sendWaiting(requestId, true);
    });
}

// Sends from the front of the queue. With readyOnly it stops at the first reply still waiting,
// which keeps the order; without it, the queue is emptied whatever the waits say.
void CanvasStreamFeed::sendWaiting(int requestId, bool readyOnly)
{
    for (;;) {
        // A reply may end the stream.
        const auto found = m_streams.find(requestId);
        if (found == m_streams.end() || found->second.waiting.empty() ||
            (readyOnly && !found->second.waiting.front().ready))
            return;
        // Taken out of the queue before it is delivered, because delivery may erase the stream and
        // the queue with it.
        const Held held = std::move(found->second.waiting.front().held);
        found->second.waiting.pop_front();
        deliver(held);
    }
}

void CanvasStreamFeed::deliver(const Held& held)
{
    const auto found = m_streams.find(held.requestId);
    if (found == m_streams.end())
        return;
    switch (held.kind) {
    case Kind::Text:
    case Kind::Gone:
        m_host.sendRawData(held.requestId, held.text);
        break;
    case Kind::Deleted:
        ended(held.requestId);
        break;
    case Kind::Archived:
        // Dropped before the status is sent, so a call back into the feed during the sending finds
        // the stream closed already.
        drop(held.requestId);
        m_host.sendErrorStatus(held.requestId, GCI_NOT_FOUND,
                               QStringLiteral("Canvas %1 was archived").arg(QString::fromUtf8(m_document->id())));
        break;
    }
}

void CanvasStreamFeed::ended(int requestId)
{
    // Copied out first, since dropping the stream destroys its id. The stream must still be in the
    // table; deliver has just looked it up.
    const QString id = QString::fromUtf8(m_streams.at(requestId).id);
    drop(requestId);
    m_host.sendJson(requestId, serializeDeletedWidget(sNoteWidgetType, id));
    m_host.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Widget %1 was deleted").arg(id));
}

void CanvasStreamFeed::nodeAdded(const Korrin::ServerNode& parent, const Korrin::ServerNode& child)
{
    (void)parent;
    if (!m_kindOf || !hasListStreams())
        return;
    // A copy puts a node it is given after its siblings; what comes below it comes in the tree's order.
    arrived(child);
    // As a copy introduces each widget: announced with no values, then given the node's values one by one.
    forEachInSubtree(child, [this](const Korrin::ServerNode& added) {
        const std::optional<std::type_index> kind = m_kindOf(added);
        if (!kind || !listsKind(*kind) || !makeReplica(added, Values::None))
            return;
        // Sends the announcement. It may end the stream and drop the replica, so the replica is
        // looked up again before values are put into it.
        replicaChanged(&added);
        if (!replicaOf(added))
            return;
        // The note is told that a run of stored values begins, and that it ends, around the loop
        // below; the second call is made only if the replica outlived the replies in between.
        auto* note = dynamic_cast<Quillon::Note*>(replicaOf(added)->element.get());
        if (note)
            note->beginTakingStoredValues();
        for (const auto& entry : added.attributes())
            takeValue(added, *entry.second);
        if (note && replicaOf(added))
            note->endTakingStoredValues();
    });
}

void CanvasStreamFeed::nodeRemoved(const Korrin::ServerNode& node)
{
    // Lists are told first, while the removed nodes can still be walked in each copy's order.
    listDeleted(node);
    std::vector<int> ended;
    for (auto it = m_replicas.begin(); it != m_replicas.end();) {
        const std::shared_ptr<const Korrin::ServerNode> note = it->second.node.lock();
        // A removal takes the whole subtree: replicas of nodes below the removed one go too, as do
        // those whose node is already freed.
        if (note && !isWithin(*note, node)) {
            ++it;
            continue;
        }
        // Its streams no longer name it: a new node at its address is another.
        for (auto& [requestId, stream] : m_streams) {
            if (stream.node == it->first) {
                stream.node = nullptr;
                ended.push_back(requestId);
            }
        }
        it = m_replicas.erase(it);
    }
    // Replies end streams, and so change the tables walked above.
    for (const int requestId : ended)
        reply(requestId, {}, Kind::Deleted);
}

void CanvasStreamFeed::nodeMoved(const Korrin::ServerNode& node, const Korrin::ServerNode* oldParent)
{
    (void)oldParent;
    const std::shared_ptr<Korrin::ServerNode> parent = node.parent();
    if (parent)
        arrived(node);
    // A node leaving the tree gets no new replica; only one already held would matter.
    Replica* replica = parent ? listReplicaOf(node) : replicaOf(node);
    // A copy's note hears of its new parent, and of nothing when it leaves the tree.
    if (!replica || !parent)
        return;
    // The parent's id is not an attribute of the element, so no listener hears of the move and the
    // text has to be sent by hand.
    replica->parentId = QString::fromUtf8(parent->name);
    replicaChanged(&node);
}

void CanvasStreamFeed::attributeAdded(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute)
{
    takeValue(node, attribute);
    anchorOrderChanged(node, attribute);
}

void CanvasStreamFeed::attributeChanged(const Korrin::ServerNode* host, const Korrin::ServerAttribute& attribute)
{
    // A change that comes without its node cannot be matched to a replica.
    if (!host)
        return;
    takeValue(*host, attribute);
    anchorOrderChanged(*host, attribute);
}

void CanvasStreamFeed::transactionBegun()
{
    m_inTransaction = true;
}

void CanvasStreamFeed::transactionEnded()
{
    // A client takes a transaction in at its end, one change after the other.
    m_inTransaction = false;
    std::vector<Held> held;
    // Moved out before the loop, because a reply that ends the last stream calls watch(false),
    // which clears m_held.
    held.swap(m_held);
    for (Held& one : held)
        send(std::move(one));
}

void CanvasStreamFeed::treeReplaced()
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    // While a document loads, or has no root, the old replicas and streams are left as they are.
    if (!root || m_document->isLoading())
        return;
    std::map<const Korrin::ServerNode*, Replica> old;
    // The old replicas are set aside and not yet freed, since the streams' former nodes are looked
    // up in them below. Emptying m_canvas makes the canvas element anew at the next text.
    old.swap(m_replicas);
    m_canvas = Replica{};
    // As a copy given a new tree: a note still there is sent as it is now, one gone is deleted.
    for (const int requestId : streams()) {
        const auto found = m_streams.find(requestId);
        if (found == m_streams.end())
            continue;
        Stream& stream = found->second;
        if (stream.list)
            continue;
        const auto was = old.find(stream.node);
        const std::shared_ptr<const Korrin::ServerNode> before =
            was != old.end() ? was->second.node.lock() : nullptr;
        const Korrin::ServerNode* now = nullptr;
        for (const Korrin::ServerNode* named : CanvasNodeIndex::walkNamed(*root, QString::fromUtf8(stream.id))) {
            // The same id on a node of another type is not the stream's note; if several fit, the
            // last in the tree's order is taken.
            if (before && named->type == before->type)
                now = named;
        }
        stream.node = now;
        if (!now || (!replicaOf(*now) && !makeReplica(*now))) {
            stream.node = nullptr;
            reply(requestId, {}, Kind::Deleted);
        }
    }
    // A copy given a new tree lists it anew.
    for (const int requestId : streams()) {
        const auto found = m_streams.find(requestId);
        if (found != m_streams.end() && found->second.list && m_relist)
            m_relist(requestId, found->second.kind);
    }
    // A set, because replicaChanged already serves every stream of a node: with two streams on one
    // note, a call per stream would send four texts instead of two.
    std::set<const Korrin::ServerNode*> kept;
    for (const auto& entry : m_streams) {
        if (!entry.second.list)
            kept.insert(entry.second.node);
    }
    for (const Korrin::ServerNode* node : kept) {
        if (node)
            replicaChanged(node);
    }
}

void CanvasStreamFeed::documentStateChanged(Korrin::DocumentState state)
{
    if (state != Korrin::Archived)
        return;
    // Here all streams end, whatever their callers may read; other changes of state are passed
    // over.
    canvasGone(true);
}

} // namespace Calloway
