#pragma once

#include "client/AttributeLockStatus.h"

#include "ferrow/TimeStamp.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Ostrel {
class Attribute;
class Node;
}

namespace Korrin {

class AttributeGroup;
class AttributeMonitorSimple;
class AttributeMonitorVectorContainer;
class DocumentConnectionInternal;
class NodeMonitor;

// Watches one synchronised attribute of a replica's element: sends its local changes, applies the server's
// values without echoing them, and holds its lock state. Made when the attribute first has work for it, it is kept
// by the replica's attribute map, which owns it by shared pointer until the attribute is deleted. Main thread only.
class AttributeMonitor : public std::enable_shared_from_this<AttributeMonitor>
{
public:
    explicit AttributeMonitor(DocumentConnectionInternal& replica);
    virtual ~AttributeMonitor();

    virtual AttributeMonitorSimple* asSimpleMonitor() { return nullptr; }
    virtual AttributeMonitorVectorContainer* asVectorContainerMonitor() { return nullptr; }
    // Sends the attribute with its current value to the server.
    virtual void distribute() = 0;

    // Attribute monitors alive in the process.
    static int totalAttributeMonitorCount();

    DocumentConnectionInternal& replica() const { return m_replica; }
    // Null before monitoring and after the attribute is deleted.
    Ostrel::Attribute* attribute() const { return m_attribute; }
    // Empty without an attribute.
    QByteArray attributeName() const;
    int64_t hostId() const { return m_hostId; }
    uint32_t typeId() const { return m_typeId; }
    // The lock group of the holding element's type that names this attribute, looked up when asked; null
    // when it is in none or its attribute is gone.
    std::shared_ptr<AttributeGroup> lockGroup() const;
    Ferrow::TimeStamp lockTime() const { return m_lockTime; }
    AttributeLockStatus lockStatus() const { return m_lockStatus; }

    // True once the lock has been held for the replica's lock time-out.
    bool isTimeToReleaseLock(const Ferrow::TimeStamp& now) const;
    // Stores the status and tells the host node through its "lock-status-change" event when it declares one.
    void setLockStatus(AttributeLockStatus status);
    void setLockStatus(AttributeLockStatus status, Ferrow::TimeStamp time);
    // Requests the lock for this client (introducing the attribute by id first when needed), or refreshes
    // the time of a lock this client holds or requested; nothing when another client holds it.
    void lockToMe(Ferrow::TimeStamp time);
    // Locks every attribute of this one's lock group on the host node, or none when another client holds one.
    void lockToMeAllInGroup();
    void releaseLock();
    // Drops the map's hold on this monitor in a later main-thread task, never inside the current call.
    void deleteLater();

protected:
    // The element holding the attribute, or null.
    Ostrel::Node* hostNode() const;

    DocumentConnectionInternal& m_replica;
    Ostrel::Attribute* m_attribute = nullptr;
    Ferrow::TimeStamp m_lockTime;
    int64_t m_hostId = 0;
    std::weak_ptr<NodeMonitor> m_nodeMonitor;
    uint32_t m_typeId = 0;
    AttributeLockStatus m_lockStatus = Unlocked;
    // Whether the element type's attribute groups put this attribute in a lock group when monitoring began.
    bool m_inLockGroup = false;

private:
    static std::atomic<int> s_liveCount;
};

} // namespace Korrin
