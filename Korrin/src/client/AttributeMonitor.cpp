/*
 * Keeps the lock state of one attribute and sends its lock and unlock messages. lockToMeAllInGroup
 * checks the group's members and calls lockToMe on each, which introduces the attribute if needed,
 * sends the request and puts the monitor on the replica's locked list; releaseLock takes it off
 * again. Both change the status through setLockStatus, so the host node can hear of it. The
 * replica's attribute map supplies the write ids and the members' monitors.
 */
#include "client/AttributeMonitor.h"

#include "client/AttributeGroup.h"
#include "client/AttributeGroups.h"
#include "client/ConnectionManagerInternal.h"
#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/MainThreadExecutor.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeUnlock.h"

#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ostrel/Attribute.h"
#include "ostrel/Node.h"

#include <QTimer>

#include <vector>

namespace Korrin {

std::atomic<int> AttributeMonitor::s_liveCount{0};

AttributeMonitor::AttributeMonitor(DocumentConnectionInternal& replica)
    : m_replica(replica)
{
    ++s_liveCount;
}

AttributeMonitor::~AttributeMonitor()
{
    --s_liveCount;
}

int AttributeMonitor::totalAttributeMonitorCount()
{
    return s_liveCount.load();
}

QByteArray AttributeMonitor::attributeName() const
{
    return m_attribute ? m_attribute->name() : QByteArray();
}

Ostrel::Node* AttributeMonitor::hostNode() const
{
    return m_attribute ? m_attribute->host() : nullptr;
}

std::shared_ptr<AttributeGroup> AttributeMonitor::lockGroup() const
{
    // A non-null element also proves that m_attribute is set, since hostNode gives null without
    // one; the name lookup below relies on that.
    const auto* element = m_inLockGroup ? dynamic_cast<const Element*>(hostNode()) : nullptr;
    const std::shared_ptr<ElementFactory>& factory = m_replica.elementFactory();
    if (!element || !factory)
        return nullptr;
    const std::shared_ptr<AttributeGroups> groups = factory->findAttributeGroupsForType(factory->typeNameOf(*element));
    return groups ? groups->findLockGroupWithAttribute(m_attribute->name()) : nullptr;
}

bool AttributeMonitor::isTimeToReleaseLock(const Ferrow::TimeStamp& now) const
{
    // With a time-out of 30, a lock stamped at 100 s is due from 130 s on. lockToMe moves the
    // stamp, so continued edits put this off.
    return (now - m_lockTime).asSeconds() >= static_cast<double>(m_replica.lockTimeout());
}

void AttributeMonitor::setLockStatus(AttributeLockStatus status)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Stored before the event goes out, so a listener that asks for the status gets the new one.
    m_lockStatus = status;
    Ostrel::Node* host = hostNode();
    if (!host || !host->hasOutEvent("lock-status-change"))
        return;
    Ferrow::BinaryData data;
    data.writeString(m_attribute->name());
    host->eventSend("lock-status-change", data);
}

void AttributeMonitor::setLockStatus(AttributeLockStatus status, Ferrow::TimeStamp time)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The time comes first, so that a listener to the event sees the new status with its own time.
    m_lockTime = time;
    setLockStatus(status);
}

void AttributeMonitor::lockToMe(Ferrow::TimeStamp time)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AttributeMonitor> self = shared_from_this();
    auto& attributes = m_replica.objectMap().attributes;
    uint32_t writeId = attributes.writeIdByLocalId(m_attribute);
    // Introducing can give the attribute a write id, so the map is asked a second time; 0 means it
    // still has none.
    if (writeId == 0 && m_replica.localAttributeIntroduceOnlyId(self))
        writeId = attributes.writeIdByLocalId(m_attribute);
    switch (m_lockStatus) {
    case Unlocked: {
        // The server cannot lock what it does not know: no request while the attribute has no write id.
        if (writeId == 0)
            return;
        setLockStatus(LockRequestedByMe, time);
        m_replica.addLockedAttribute(self);
        auto message = std::make_shared<MessageAttributeLock>();
        message->wireId = writeId;
        message->connectionId = m_replica.connectionId();
        m_replica.sendMessage(std::move(message));
        break;
    }
    case LockedByMe:
    // The request is already out or granted: only the time moves, and no second message is sent.
    case LockRequestedByMe:
        m_lockTime = time;
        break;
    case LockedByOther:
        break;
    }
}

void AttributeMonitor::lockToMeAllInGroup()
{
    FERROW_ASSERT_MAIN_THREAD();
    // One time for the whole group, so that its members reach the time-out together.
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    if (!m_inLockGroup) {
        lockToMe(now);
        return;
    }
    Ostrel::Node* host = hostNode();
    if (!host) {
        Ferrow::Trace::warning("AttributeMonitor::lockToMeAllInGroup # no host node");
        return;
    }
    // Null only when the factory's groups have changed since: the attribute then locks alone.
    const std::shared_ptr<AttributeGroup> group = lockGroup();
    if (!group) {
        lockToMe(now);
        return;
    }
    auto& attributes = m_replica.objectMap().attributes;
    std::vector<std::pair<QByteArray, Ostrel::Attribute*>> members;
    // Each member is checked before the first request goes out. With names a, b and c, and b
    // locked by another client, a is not requested either.
    for (const QByteArray& name : group->names()) {
        Ostrel::Attribute* member = host->attribute(name);
        if (!member)
            continue;
        // A member without a monitor yet has never been locked.
        const AttributeMonitor* monitor = attributes.peekObjectByLocalId(member);
        if (monitor && monitor->lockStatus() == LockedByOther) {
            Ferrow::Trace::error("AttributeMonitor::lockToMeAllInGroup # Someone has locked one of the target attributes");
            return;
        }
        members.emplace_back(name, member);
    }
    for (const auto& [name, member] : members) {
        if (const std::shared_ptr<AttributeMonitor> monitor = attributes.findObjectByLocalId(member))
            monitor->lockToMe(now);
        else
            Ferrow::Trace::error("AttributeMonitor::lockToMeAllInGroup # No item for %s", name.constData());
    }
}

void AttributeMonitor::releaseLock()
{
    FERROW_ASSERT_MAIN_THREAD();
    // LockedByOther is left as it is, so releasing never hides another client's lock.
    if (m_lockStatus == LockedByMe || m_lockStatus == LockRequestedByMe)
        setLockStatus(Unlocked);
    // lockToMe asks for no lock without a write id, so here too no id means no message.
    if (const uint32_t writeId = m_replica.objectMap().attributes.writeIdByLocalId(m_attribute)) {
        auto message = std::make_shared<MessageAttributeUnlock>();
        message->wireId = writeId;
        m_replica.sendMessage(std::move(message));
    }
    m_replica.removeLockedAttribute(shared_from_this());
}

void AttributeMonitor::deleteLater()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The task does nothing but hold this pointer; when it is destroyed its reference goes, and
    // the monitor with it if that was the last one.
    std::shared_ptr<AttributeMonitor> self = shared_from_this();
    const std::shared_ptr<ConnectionManagerInternal> manager = m_replica.connectionManagerInternal();
    if (manager && manager->mainThreadExecutor())
        manager->mainThreadExecutor()->add([keep = std::move(self)] {});
    else
        QTimer::singleShot(10, [keep = std::move(self)] {});
}

} // namespace Korrin
