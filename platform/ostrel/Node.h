#pragma once

#include "ferrow/BinaryData.h"
#include "ostrel/Attribute.h"
#include "ostrel/Event.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Ostrel {

// An attribute that holds child attributes (and child nodes) by name, in insertion order, and carries
// named node events. Children added with addAttribute are owned and destroyed with the node; attributes
// that are members of a node subclass detach themselves when they are destroyed first.
// A node belongs to the thread that owns its tree and takes no locks, except for the after-update queue.
class Node : public Attribute
{
public:
    enum ListenerType {
        SYNCHRONOUS = 1, // called at once, on the sending thread
    };

    using EventFunction = std::function<void(const Ferrow::BinaryData&)>;

    explicit Node(Node* host = nullptr, QByteArray name = {});
    ~Node() override;

    QByteArray type() const override;
    // The child attribute or node of that name (the first one added), or null.
    Attribute* attribute(const QByteArray& name) const override;

    // Attaches under the attribute's own name (or the given one), moving it from its old host; the node owns it.
    void addAttribute(Attribute* attribute);
    void addAttribute(const QByteArray& name, Attribute* attribute);
    // The child attributes in insertion order.
    const std::vector<Attribute*>& attributes() const { return m_children; }

    // True when node is a host of this node at any depth (a node is not its own ancestor).
    bool hasAncestor(const Node* node) const;

    // Process-local id, unique and stable for the node's life unless setId changes it.
    int64_t id() const { return m_id; }
    void setId(int64_t id) { m_id = id; }
    bool isBeingDestroyed() const { return m_beingDestroyed; }

    // A fresh random id: positive, non-zero, 63 bits; suitable for ids that are stored across restarts.
    static int64_t generateId();

    // A non-owning shared pointer to this node; its weak form expires when the node is destroyed.
    std::shared_ptr<Node> sharedPtr() const { return m_self; }

    // Declares an outgoing event (documentation only: any name may be sent and listened to).
    void eventAddOut(const QByteArray& name);
    // Delivers a named event to its listeners, in the order of registration.
    void eventSend(const QByteArray& name, const Ferrow::BinaryData& data = {});
    // Ids are per node, from 1, never reused; the receiver's destruction removes its listeners.
    int64_t eventAddListener(const QByteArray& name, Node* receiver, ListenerType type, EventFunction function);
    void eventRemoveListener(int64_t id);
    bool hasOutEvent(const QByteArray& name) const;

    // Appends a function to the process-wide after-update queue (any thread); the first entry schedules one
    // drain on the Qt main thread's event loop.
    static void invokeAfterUpdate(std::function<void()> function);
    // Runs the queued functions at once. Main thread only (checked).
    static void processQueue();

    // Raised with each attribute added through addAttribute, after attributeAdded.
    Event<Attribute*> onAttributeAdded;

    // Listeners of this node's own attributes, so that one listener follows them all: each hears, for the
    // roles of its mask, a change of any direct attribute (after that attribute's own listeners), its
    // deletion, and its detachment from this node (ROLE_HOST). Ids are per node, from 1, never reused; a
    // listener may add or remove listeners while it runs (an added one hears from the next event on).
    int64_t addChildAttributeListener(Listener function, int roles);
    void removeChildAttributeListener(int64_t id);

protected:
    // Room for count children at once, for a class that knows how many attributes its members register.
    void reserveAttributes(size_t count) { m_children.reserve(count); }

    // Hooks for subclasses: called when a child is attached by addAttribute or detached by removeHost.
    virtual void attributeAdded(Attribute* attribute);
    virtual void attributeRemoved(Attribute* attribute);

private:
    friend class Attribute;
    struct EventListener;
    struct SendGuard;
    struct ChildAttributeListeners;

    struct NameEntry
    {
        Attribute* first = nullptr; // the earliest child of that name in child order
        int count = 0;              // children of that name
    };

    void registerChild(Attribute* attribute);
    void detachChild(Attribute* attribute);
    // Called by Attribute::setName on a child whose name changed.
    void childRenamed(Attribute* attribute, const QByteArray& oldName);
    // Adds attribute to the index; last: no child of the same name follows it.
    void indexName(Attribute* attribute, bool last);
    // Takes attribute out of the index; it has left the child list, where its followers now start at from.
    void unindexName(Attribute* attribute, const QByteArray& name, size_t from);
    void addSender(Attribute* sender) { m_senders.push_back(sender); }
    void removeSender(Attribute* sender);
    void addEventSender(Node* sender) { m_eventSenders.push_back(sender); }
    void removeEventSender(Node* sender);
    void dropEventReceiver(Node* receiver);
    void destroyChildren();
    void releaseSenders();
    // Tells the child attribute listeners about one of this node's attributes.
    void notifyChildAttributeListeners(Attribute* attribute, int role);

    std::vector<Attribute*> m_children;
    // Children by name, kept once a node has kIndexedChildCount children (short lists are searched), so that
    // placing a node among thousands of siblings does not scan them. The child order stays in m_children.
    QHash<QByteArray, NameEntry> m_childrenByName;
    bool m_indexed = false;
    // Attributes on which this node receives attribute listeners, and nodes on which it receives named
    // events (one entry per listener), so that its destruction can remove them.
    std::vector<Attribute*> m_senders;
    std::vector<Node*> m_eventSenders;
    std::vector<QByteArray> m_outEvents;
    std::vector<std::unique_ptr<EventListener>> m_eventListeners;
    // Null until the first child attribute listener, so that a node nobody follows pays one pointer.
    std::unique_ptr<ChildAttributeListeners> m_childAttributeListeners;
    int64_t m_nextEventListenerId = 1;
    // The innermost event send in progress on this node, null when none.
    SendGuard* m_sendGuard = nullptr;
    int64_t m_id;
    bool m_beingDestroyed = false;
    std::shared_ptr<Node> m_self;
};

} // namespace Ostrel
