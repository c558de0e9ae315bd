#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

class AttributeGroups;
class ClientTransactionEnds;
class DocumentConnectionInternal;
class Element;

// Ties one element of a replica to its guid, its type name and the replica's node map, watches its child elements,
// its host, its deletion and (with one listener) its attributes without monitors, and reports added, moved and
// deleted nodes on the replica's document monitor. Always owned by shared pointers. Main thread only.
class NodeMonitor : public std::enable_shared_from_this<NodeMonitor>
{
public:
    NodeMonitor(DocumentConnectionInternal& replica, QByteArray guid, QByteArray name);
    virtual ~NodeMonitor();

    // Node monitors alive in the process.
    static int totalNodeMonitorCount();

    Element* element() const { return m_element; }
    void setElement(Element* element) { m_element = element; }
    const QByteArray& guid() const { return m_guid; }
    // Replaces the guid, the watched element's too.
    void setGuid(const QByteArray& guid);
    const QByteArray& name() const { return m_name; }
    // The element factory's name of the element's class; empty before monitor or when not registered.
    const QByteArray& typeName() const { return m_typeName; }
    // What the element factory declares about the type's attributes, looked up once by monitor; null
    // without a declaration.
    const std::shared_ptr<AttributeGroups>& attributeGroups() const { return m_attributeGroups; }
    // Local id of the element's host as last seen (0: none).
    int64_t hostId() const { return m_hostId; }
    // The local id of the element watched last; 0 before the first.
    int64_t localId() const { return m_localId; }
    DocumentConnectionInternal& replica() const { return m_replica; }
    // Set while the element is changed on the server's behalf, so that nothing is sent back.
    bool isApplyingRemoteChange() const { return m_applyingRemoteChange; }
    void setApplyingRemoteChange(bool on) { m_applyingRemoteChange = on; }

    // Starts watching the element and the child elements it has or gains; with introduce the node and the
    // children it has go to the server now. hostId, when given, is recorded instead of the element's current
    // host. The guid goes from the monitor to the element, else the other way, else both get a fresh one.
    void monitor(Element& element, bool introduce = false, std::optional<int64_t> hostId = std::nullopt);
    void monitor(Element* element);
    // Sends this node and its whole subtree to the server; children without a monitor get one.
    void distribute();
    // Deletes the watched element on the server's behalf (reason 0 deleted, 1 hidden).
    void deleteNode(uint32_t reason);

    // Reactions to the element's events.
    void childNodeAdded(Element* child, bool introduce);
    // A synchronised attribute is watched: at once by its own monitor when it goes to the server now, else
    // without a monitor until one is needed, its changes and deletion heard by this monitor's one listener.
    void attributeAdded(Ostrel::Attribute* attribute, bool introduce);
    // A change, deletion or detachment of one of the element's attributes watched without a monitor.
    void unmonitoredAttributeEvent(Ostrel::Attribute* attribute, int role);
    void hostChanged();
    void nodeDeleted();

private:
    void removeListeners();
    void markSubtreeDeletedWithHost(const Element& element);

    DocumentConnectionInternal& m_replica;
    // Kept, so that a monitor that outlives its replica can still clear its callbacks.
    const std::shared_ptr<ClientTransactionEnds> m_transactionEnds;
    Element* m_element = nullptr;
    std::atomic<bool> m_applyingRemoteChange{false};
    // Set when an ancestor is deleted: the ancestor's deletion reaches the server for this node too.
    bool m_deletedWithHost = false;
    int64_t m_localId = 0;
    int64_t m_hostId = 0;
    // Deletion and host changes.
    int64_t m_deleteListener = -1;
    // The element's own attributes.
    int64_t m_childAttributeListener = -1;
    int32_t m_attributeAddedListener = -1;
    // Whether the element's local attribute changes are watched (Element::FLAG_IGNORE_ATTRIBUTE_CHANGES).
    bool m_listensToAttributeChanges = true;
    uint32_t m_deleteReason = 0;
    QByteArray m_guid;
    QByteArray m_typeName;
    std::shared_ptr<AttributeGroups> m_attributeGroups;
    QByteArray m_name;
};

} // namespace Korrin
