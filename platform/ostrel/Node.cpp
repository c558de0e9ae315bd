#include "ostrel/Node.h"

#include "ferrow/ThreadAffinity.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <random>

namespace Ostrel {

namespace {

// From this many children on, a node finds its children by name through a hash instead of a search.
constexpr size_t kIndexedChildCount = 32;

int64_t nextLocalId()
{
    static std::atomic<int64_t> counter{0};
    return ++counter;
}

struct AfterUpdateQueue
{
    Locking::Mutex mutex;
    std::deque<std::function<void()>> functions LOCKING_GUARDED_BY(mutex);
};

AfterUpdateQueue& afterUpdateQueue()
{
    static AfterUpdateQueue queue;
    return queue;
}

// Removes one occurrence of value (the entries are kept once per listener).
template <typename T>
void eraseOne(std::vector<T*>& list, T* value)
{
    auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end())
        list.erase(it);
}

} // namespace

struct Node::EventListener
{
    int64_t id;
    QByteArray name;
    Node* receiver;
    EventFunction function;
    bool active;
};

// A list keeps each function in place while it runs, whatever the listeners add meanwhile; removed
// entries are only deactivated until the outermost walk ends.
struct Node::ChildAttributeListeners
{
    struct Entry
    {
        int64_t id;
        Listener function;
        int roles;
        bool active;
    };

    std::list<Entry> entries;
    int64_t nextId = 1;
    int walkDepth = 0;
};

// One event send in progress on the node, on the sender's stack; sends nest through listeners. The innermost
// is the node's m_sendGuard, so a node has sends in progress exactly while it has one. When the outermost
// ends, the listeners removed meanwhile go.
struct Node::SendGuard
{
    explicit SendGuard(Node& n) : node(n), outer(n.m_sendGuard) { node.m_sendGuard = this; }
    ~SendGuard()
    {
        if (destroyed)
            return;
        node.m_sendGuard = outer;
        if (!outer)
            std::erase_if(node.m_eventListeners, [](const auto& l) { return !l->active; });
    }
    SendGuard(const SendGuard&) = delete;
    SendGuard& operator=(const SendGuard&) = delete;

    Node& node;
    SendGuard* const outer;
    bool destroyed = false;
    // Set when a listener destroyed the node: its listeners, one of which is still running.
    std::vector<std::unique_ptr<EventListener>> keptListeners;
};

Node::Node(Node* host, QByteArray name)
    : Attribute(host, std::move(name)), m_id(nextLocalId()), m_self(this, [](Node*) {})
{
}

Node::~Node()
{
    m_beingDestroyed = true;
    emitDelete();
    destroyChildren();
    releaseSenders();
    for (const auto& listener : m_eventListeners) {
        if (listener->active && listener->receiver)
            listener->receiver->removeEventSender(this);
    }
    // A listener destroyed the node during a send: every send in progress stops after its listener returns,
    // and the outermost keeps the listeners, one of which is still running, until it returns.
    if (m_sendGuard) {
        SendGuard* outermost = m_sendGuard;
        for (SendGuard* guard = m_sendGuard; guard; guard = guard->outer) {
            guard->destroyed = true;
            outermost = guard;
        }
        outermost->keptListeners = std::move(m_eventListeners);
    }
    m_eventListeners.clear();
    std::weak_ptr<void> record = m_self;
    m_self.reset();
    EventDetail::InPlaceCall::waitForRelease(record);
}

int64_t Node::addChildAttributeListener(Listener function, int roles)
{
    if (!m_childAttributeListeners)
        m_childAttributeListeners = std::make_unique<ChildAttributeListeners>();
    const int64_t id = m_childAttributeListeners->nextId++;
    m_childAttributeListeners->entries.push_back({id, std::move(function), roles, true});
    return id;
}

void Node::removeChildAttributeListener(int64_t id)
{
    ChildAttributeListeners* listeners = m_childAttributeListeners.get();
    if (!listeners)
        return;
    auto& entries = listeners->entries;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [id](const auto& entry) { return entry.id == id && entry.active; });
    if (it == entries.end())
        return;
    if (listeners->walkDepth > 0)
        it->active = false;
    else
        entries.erase(it);
}

void Node::notifyChildAttributeListeners(Attribute* attribute, int role)
{
    ChildAttributeListeners* listeners = m_childAttributeListeners.get();
    if (!listeners || listeners->entries.empty())
        return;
    // Removed entries go when the outermost walk ends, even when a listener throws.
    struct Walk
    {
        ChildAttributeListeners& listeners;
        explicit Walk(ChildAttributeListeners& l) : listeners(l) { ++listeners.walkDepth; }
        ~Walk()
        {
            if (--listeners.walkDepth == 0)
                listeners.entries.remove_if([](const auto& entry) { return !entry.active; });
        }
    } walk(*listeners);
    // Listeners added meanwhile wait for the next event: the walk ends at the last entry it started with.
    auto& entries = listeners->entries;
    const auto last = std::prev(entries.end());
    for (auto it = entries.begin();; ++it) {
        if (it->active && (it->roles & role))
            it->function(attribute, role);
        if (it == last)
            break;
    }
}

QByteArray Node::type() const
{
    return QByteArrayLiteral("node");
}

Attribute* Node::attribute(const QByteArray& name) const
{
    if (m_indexed) {
        const auto entry = m_childrenByName.constFind(name);
        return entry == m_childrenByName.constEnd() ? nullptr : entry->first;
    }
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [&name](const Attribute* child) { return child->name() == name; });
    return it == m_children.end() ? nullptr : *it;
}

void Node::addAttribute(Attribute* attribute)
{
    if (!attribute || attribute == this)
        return;
    if (attribute->host() == this) {
        // Already a child, for example a member attribute built on this node: only announce it.
        attributeAdded(attribute);
        onAttributeAdded.raise(attribute);
        return;
    }
    attribute->removeHost();
    attribute->setHostSilently(this);
    registerChild(attribute);
    attributeAdded(attribute);
    onAttributeAdded.raise(attribute);
    attribute->notifyListeners(ROLE_HOST);
}

void Node::addAttribute(const QByteArray& name, Attribute* attribute)
{
    if (!attribute)
        return;
    attribute->setName(name);
    addAttribute(attribute);
}

bool Node::hasAncestor(const Node* node) const
{
    for (const Node* h = host(); h; h = h->host()) {
        if (h == node)
            return true;
    }
    return false;
}

int64_t Node::generateId()
{
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    for (;;) {
        const int64_t id = static_cast<int64_t>(generator() >> 1);
        if (id != 0)
            return id;
    }
}

void Node::eventAddOut(const QByteArray& name)
{
    if (!hasOutEvent(name))
        m_outEvents.push_back(name);
}

bool Node::hasOutEvent(const QByteArray& name) const
{
    return std::find(m_outEvents.begin(), m_outEvents.end(), name) != m_outEvents.end();
}

void Node::eventSend(const QByteArray& name, const Ferrow::BinaryData& data)
{
    // As with attribute listeners: entries do not move during a send, removals only deactivate and
    // listeners added meanwhile wait for the next send. A listener may destroy the node (the last owner lets
    // it go in reaction to the event): the send then ends there without touching it again.
    SendGuard guard(*this);
    const size_t count = m_eventListeners.size();
    for (size_t i = 0; i < count; ++i) {
        EventListener& listener = *m_eventListeners[i];
        if (listener.active && listener.name == name)
            listener.function(data);
        if (guard.destroyed)
            return;
    }
}

int64_t Node::eventAddListener(const QByteArray& name, Node* receiver, ListenerType, EventFunction function)
{
    const int64_t id = m_nextEventListenerId++;
    m_eventListeners.push_back(std::make_unique<EventListener>(EventListener{id, name, receiver, std::move(function), true}));
    if (receiver)
        receiver->addEventSender(this);
    return id;
}

void Node::eventRemoveListener(int64_t id)
{
    auto it = std::find_if(m_eventListeners.begin(), m_eventListeners.end(),
                           [id](const auto& l) { return l->id == id && l->active; });
    if (it == m_eventListeners.end())
        return;
    if ((*it)->receiver)
        (*it)->receiver->removeEventSender(this);
    (*it)->active = false;
    (*it)->receiver = nullptr;
    if (!m_sendGuard)
        m_eventListeners.erase(it);
}

void Node::invokeAfterUpdate(std::function<void()> function)
{
    AfterUpdateQueue& queue = afterUpdateQueue();
    bool first = false;
    {
        Locking::ScopedLock lock(queue.mutex);
        first = queue.functions.empty();
        queue.functions.push_back(std::move(function));
    }
    if (first && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &Node::processQueue, Qt::QueuedConnection);
}

void Node::processQueue()
{
    // The queued functions update node trees, which belong to the main thread.
    FERROW_ASSERT_MAIN_THREAD();
    AfterUpdateQueue& queue = afterUpdateQueue();
    for (;;) {
        std::function<void()> function;
        {
            Locking::ScopedLock lock(queue.mutex);
            if (queue.functions.empty())
                return;
            function = std::move(queue.functions.front());
            queue.functions.pop_front();
        }
        function();
    }
}

void Node::attributeAdded(Attribute*) {}

void Node::attributeRemoved(Attribute*) {}

void Node::registerChild(Attribute* attribute)
{
    m_children.push_back(attribute);
    if (m_indexed) {
        indexName(attribute, true);
    } else if (m_children.size() >= kIndexedChildCount) {
        m_indexed = true;
        for (Attribute* child : m_children)
            indexName(child, true);
    }
}

void Node::detachChild(Attribute* attribute)
{
    // The node's destruction takes its children from the end of the list: a child that leaves then (a
    // member of one destroyed before it) is found near there.
    auto it = m_children.end();
    if (!m_beingDestroyed) {
        it = std::find(m_children.begin(), m_children.end(), attribute);
    } else if (const auto found = std::find(m_children.rbegin(), m_children.rend(), attribute);
               found != m_children.rend()) {
        it = std::prev(found.base());
    }
    if (it == m_children.end())
        return;
    const size_t position = size_t(it - m_children.begin());
    m_children.erase(it);
    unindexName(attribute, attribute->name(), position);
}

void Node::childRenamed(Attribute* attribute, const QByteArray& oldName)
{
    if (!m_indexed)
        return;
    unindexName(attribute, oldName, 0);
    indexName(attribute, false);
}

void Node::indexName(Attribute* attribute, bool last)
{
    // One lookup: a new name's entry starts empty.
    NameEntry& entry = m_childrenByName[attribute->name()];
    if (entry.count++ == 0) {
        entry.first = attribute;
        return;
    }
    if (last)
        return;
    // A rename can give an earlier child the name of a later one: the earlier one is found from then on.
    const auto earliest = std::find_if(m_children.begin(), m_children.end(),
                                       [&](const Attribute* child) { return child == attribute || child == entry.first; });
    entry.first = *earliest;
}

void Node::unindexName(Attribute* attribute, const QByteArray& name, size_t from)
{
    if (!m_indexed)
        return;
    const auto entry = m_childrenByName.find(name);
    if (entry == m_childrenByName.end())
        return;
    if (--entry->count == 0) {
        m_childrenByName.erase(entry);
        return;
    }
    if (entry->first != attribute)
        return;
    // The next child of that name follows the one that left.
    entry->first = *std::find_if(m_children.begin() + std::ptrdiff_t(from), m_children.end(),
                                 [&](const Attribute* child) { return child != attribute && child->name() == name; });
}

void Node::removeSender(Attribute* sender)
{
    eraseOne(m_senders, sender);
}

void Node::removeEventSender(Node* sender)
{
    eraseOne(m_eventSenders, sender);
}

void Node::dropEventReceiver(Node* receiver)
{
    for (const auto& listener : m_eventListeners) {
        if (listener->receiver == receiver) {
            listener->active = false;
            listener->receiver = nullptr;
        }
    }
    if (!m_sendGuard)
        std::erase_if(m_eventListeners, [](const auto& l) { return !l->active; });
}

void Node::destroyChildren()
{
    // Children go first to last, each detached before it is destroyed, while the rest stay attached and
    // found by name. The list is reversed once (and its name index with it), so that each child leaves
    // from its end: linear in the number of children.
    std::reverse(m_children.begin(), m_children.end());
    // Of a duplicated name, the child that was last is now the first; distinct names keep their entries.
    if (m_indexed && size_t(m_childrenByName.size()) != m_children.size()) {
        for (auto child = m_children.rbegin(); child != m_children.rend(); ++child) {
            const auto entry = m_childrenByName.find((*child)->name());
            if (entry != m_childrenByName.end() && entry->count > 1)
                entry->first = *child;
        }
    }
    while (!m_children.empty()) {
        Attribute* child = m_children.back();
        m_children.pop_back();
        unindexName(child, child->name(), m_children.size());
        child->setHostSilently(nullptr);
        // Detached first, as always, so the child's own deletion no longer finds this node: its child
        // attribute listeners hear of it here, once.
        if (!child->m_deleteEmitted)
            notifyChildAttributeListeners(child, ROLE_DELETE);
        delete child;
    }
}

void Node::releaseSenders()
{
    std::vector<Attribute*> senders;
    senders.swap(m_senders);
    std::sort(senders.begin(), senders.end());
    senders.erase(std::unique(senders.begin(), senders.end()), senders.end());
    for (Attribute* sender : senders)
        sender->dropReceiver(this);

    std::vector<Node*> eventSenders;
    eventSenders.swap(m_eventSenders);
    std::sort(eventSenders.begin(), eventSenders.end());
    eventSenders.erase(std::unique(eventSenders.begin(), eventSenders.end()), eventSenders.end());
    for (Node* sender : eventSenders)
        sender->dropEventReceiver(this);
}

} // namespace Ostrel
