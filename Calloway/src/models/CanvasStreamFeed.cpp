#include "Calloway/models/CanvasStreamFeed.h"

#include "Calloway/models/CanvasNodeIndex.h"
#include "Calloway/models/ModelHost.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelTypes.h"
#include "Calloway/rest/CompactJsonWriter.h"
#include "Calloway/rest/TypeRegistry.h"

#include "client/Element.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "ostrel/Attribute.h"
#include "quillon/elements/Note.h"

#include <QJsonDocument>

#include <algorithm>
#include <exception>
#include <utility>

namespace Calloway {

namespace {


// Whether node is inner or one of its ancestors.
bool isWithin(const Korrin::ServerNode& inner, const Korrin::ServerNode& node)
{
    for (auto at = inner.shared_from_this(); at; at = at->parent()) {
        if (at.get() == &node)
            return true;
    }
    return false;
}

} // namespace

CanvasStreamFeed::CanvasStreamFeed(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                                   ElementMaker make)
    : m_host(host)
    , m_document(std::move(document))
    , m_make(std::move(make))
{
}

CanvasStreamFeed::~CanvasStreamFeed()
{
    watch(false);
}

void CanvasStreamFeed::watch(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    if (on) {
        m_document->addObserver(this);
    } else {
        m_document->removeObserver(this);
        m_inTransaction = false;
        m_held.clear();
    }
}

bool CanvasStreamFeed::add(int requestId, const Korrin::ServerNode& note, std::function<bool()> mayRead,
                           CaughtUp caughtUp)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!replicaOf(note) && !makeReplica(note))
        return false;
    const int zero = note.name.indexOf('\0');
    m_streams.insert_or_assign(requestId,
                               Stream{zero < 0 ? note.name : note.name.left(zero), &note, std::move(mayRead),
                                      std::move(caughtUp), {}});
    watch(true);
    return true;
}

bool CanvasStreamFeed::remove(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Its replies that still wait tell of changes made while the stream was open: they go out first.
    sendWaiting(requestId, false);
    if (m_streams.count(requestId) == 0)
        return false;
    drop(requestId);
    return true;
}

void CanvasStreamFeed::drop(int requestId)
{
    m_streams.erase(requestId);
    pruneReplicas();
    if (m_streams.empty())
        watch(false);
}

void CanvasStreamFeed::pruneReplicas()
{
    if (m_notifying > 0)
        return;
    std::erase_if(m_replicas, [this](const auto& replica) {
        return std::none_of(m_streams.begin(), m_streams.end(),
                            [&replica](const auto& entry) { return entry.second.node == replica.first; });
    });
}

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

bool CanvasStreamFeed::makeReplica(const Korrin::ServerNode& node)
{
    std::unique_ptr<Korrin::Element> element(m_make(node));
    if (!element)
        return false;
    // A copy's model sends the whole note whenever one of these values changes, derived ones too.
    for (const char* name : widgetTrackedAttributes(*element)) {
        if (Ostrel::Attribute* attribute = element->attribute(name))
            attribute->addListener([this, key = &node](Ostrel::Attribute*, int) { replicaChanged(key); },
                                   Ostrel::Attribute::ROLE_CHANGE);
    }
    const std::shared_ptr<Korrin::ServerNode> parent = node.parent();
    m_replicas.insert_or_assign(
        &node, Replica{node.weak_from_this(), std::move(element), parent ? QString::fromUtf8(parent->name) : QString()});
    return true;
}

void CanvasStreamFeed::takeValue(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute)
{
    Replica* replica = replicaOf(node);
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
    --m_notifying;
    pruneReplicas();
}

void CanvasStreamFeed::replicaChanged(const Korrin::ServerNode* node)
{
    const auto found = m_replicas.find(node);
    const auto* note = found != m_replicas.end() ? dynamic_cast<const Quillon::Note*>(found->second.element.get()) : nullptr;
    if (!note)
        return;
    QByteArray text;
    CompactJsonWriter json(text);
    writeNoteWidget(json, *note, found->second.parentId);
    std::vector<int> ids;
    for (const auto& [requestId, stream] : m_streams) {
        if (stream.node == node)
            ids.push_back(requestId);
    }
    for (const int requestId : ids)
        reply(requestId, text, false);
    pruneReplicas();
}

void CanvasStreamFeed::reply(int requestId, QByteArray text, bool deleted)
{
    Held held{requestId, std::move(text), deleted};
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
    // with it the note.
    if (!held.deleted && !stream.mayRead())
        held = Held{held.requestId, {}, true};
    Futures::Future<Futures::Unit> caughtUp = stream.caughtUp ? stream.caughtUp() : Futures::makeFuture();
    if (stream.waiting.empty() && caughtUp.isReady()) {
        deliver(held);
        return;
    }
    const int requestId = held.requestId;
    const uint64_t ticket = ++m_tickets;
    stream.waiting.push_back(Waiting{std::move(held), ticket, false});
    const std::weak_ptr<void> alive = m_alive;
    // A failed wait sends all the same: the caller's model can hear of nothing more.
    std::move(caughtUp).thenTry([this, alive, requestId, ticket](const Futures::Try<Futures::Unit>&) {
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

void CanvasStreamFeed::sendWaiting(int requestId, bool readyOnly)
{
    for (;;) {
        // A reply may end the stream.
        const auto found = m_streams.find(requestId);
        if (found == m_streams.end() || found->second.waiting.empty() ||
            (readyOnly && !found->second.waiting.front().ready))
            return;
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
    if (held.deleted)
        ended(held.requestId);
    else
        m_host.sendRawData(held.requestId, held.text);
}

void CanvasStreamFeed::ended(int requestId)
{
    const QString id = QString::fromUtf8(m_streams.at(requestId).id);
    drop(requestId);
    m_host.sendJson(requestId, serializeDeletedWidget(sNoteWidgetType, id));
    m_host.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Widget %1 was deleted").arg(id));
}

void CanvasStreamFeed::nodeRemoved(const Korrin::ServerNode& node)
{
    std::vector<int> ended;
    for (auto it = m_replicas.begin(); it != m_replicas.end();) {
        const std::shared_ptr<const Korrin::ServerNode> note = it->second.node.lock();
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
        reply(requestId, {}, true);
}

void CanvasStreamFeed::nodeMoved(const Korrin::ServerNode& node, const Korrin::ServerNode* oldParent)
{
    (void)oldParent;
    Replica* replica = replicaOf(node);
    const std::shared_ptr<Korrin::ServerNode> parent = node.parent();
    // A copy's note hears of its new parent, and of nothing when it leaves the tree.
    if (!replica || !parent)
        return;
    replica->parentId = QString::fromUtf8(parent->name);
    replicaChanged(&node);
}

void CanvasStreamFeed::attributeAdded(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute)
{
    takeValue(node, attribute);
}

void CanvasStreamFeed::attributeChanged(const Korrin::ServerNode* host, const Korrin::ServerAttribute& attribute)
{
    if (host)
        takeValue(*host, attribute);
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
    held.swap(m_held);
    for (Held& one : held)
        send(std::move(one));
}

void CanvasStreamFeed::treeReplaced()
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!root || m_document->isLoading())
        return;
    std::map<const Korrin::ServerNode*, Replica> old;
    old.swap(m_replicas);
    // As a copy given a new tree: a note still there is sent as it is now, one gone is deleted.
    for (const int requestId : streams()) {
        const auto found = m_streams.find(requestId);
        if (found == m_streams.end())
            continue;
        Stream& stream = found->second;
        const auto was = old.find(stream.node);
        const std::shared_ptr<const Korrin::ServerNode> before =
            was != old.end() ? was->second.node.lock() : nullptr;
        const Korrin::ServerNode* now = nullptr;
        for (const Korrin::ServerNode* named : CanvasNodeIndex::walkNamed(*root, QString::fromUtf8(stream.id))) {
            if (before && named->type == before->type)
                now = named;
        }
        stream.node = now;
        if (!now || (!replicaOf(*now) && !makeReplica(*now))) {
            stream.node = nullptr;
            reply(requestId, {}, true);
        }
    }
    std::set<const Korrin::ServerNode*> kept;
    for (const auto& entry : m_streams)
        kept.insert(entry.second.node);
    for (const Korrin::ServerNode* node : kept) {
        if (node)
            replicaChanged(node);
    }
}

void CanvasStreamFeed::documentStateChanged(Korrin::DocumentState state)
{
    if (state != Korrin::Archived)
        return;
    // An archived canvas's notes are gone for its streams.
    for (const int requestId : streams())
        reply(requestId, {}, true);
}

} // namespace Calloway
