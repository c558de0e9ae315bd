/*
 * Binds one attribute to the server through a codec and keeps m_lastValue, the serialised value
 * last sent, received or found when monitoring began. A local change comes from the listener to
 * attributeChanged, which refreshes m_lastValue, raises the change and sends it; a server value
 * comes in through setValue. Two flags and the node monitor's state tell these apart, so that a
 * received or restored value is not sent back. monitor has to run first, as it sets the attribute,
 * the codec and the listener.
 */
#include "client/AttributeMonitorSimple.h"

#include "client/AttributeCodecs.h"
#include "client/AttributeGroups.h"
#include "client/ClientTransactionEnds.h"
#include "client/ConnectionManagerInternal.h"
#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "ferrow/Trace.h"
#include "ostrel/Attribute.h"

#include <QScopeGuard>

#include <functional>
#include <typeinfo>

namespace Korrin {

AttributeMonitorSimple::AttributeMonitorSimple(DocumentConnectionInternal& replica)
    : AttributeMonitor(replica)
{
}

AttributeMonitorSimple::~AttributeMonitorSimple()
{
    if (m_attribute && m_listenerId >= 0)
        m_attribute->removeListener(m_listenerId);
}

const AttributeCodec* AttributeMonitorSimple::codecFor(DocumentConnectionInternal& replica,
                                                       Ostrel::Attribute& attribute)
{
    // The codec belongs to the replica's table, so the returned pointer stays good after this hold
    // on the manager ends.
    const std::shared_ptr<ConnectionManagerInternal> manager = replica.connectionManagerInternal();
    return manager ? &replica.attributeCodecs().codecOf(manager->typeRegistry(), attribute) : nullptr;
}

void AttributeMonitorSimple::monitor(const std::shared_ptr<NodeMonitor>& nodeMonitor, Ostrel::Attribute& attribute,
                                     bool introduce, const AttributeCodec* codec)
{
    m_attribute = &attribute;
    Element* element = nodeMonitor ? nodeMonitor->element() : nullptr;
    m_hostId = element ? element->id() : 0;
    // Must be settled before addListener, because it decides whether the listener hears changes at
    // all; deletion is heard either way.
    if (element && (element->flags() & Element::FLAG_IGNORE_ATTRIBUTE_CHANGES))
        m_listensToChanges = false;

    // One listener for the deletion and the changes, since this runs for every watched attribute. The
    // destructor removes it, so this outlives every call; a deletion hands the monitor to a later task
    // before the map lets go of it.
    const int roles = Ostrel::Attribute::ROLE_DELETE | (m_listensToChanges ? Ostrel::Attribute::ROLE_CHANGE : 0);
    m_listenerId = attribute.addListener(
        [this](Ostrel::Attribute*, int role) {
            // Raised before the branch, since attributeDeleted clears m_attribute.
            m_replica.documentMonitor().raiseAttributeTouched(m_attribute);
            if (role == Ostrel::Attribute::ROLE_DELETE)
                attributeDeleted();
            else
                attributeChanged();
        },
        roles);
    m_nodeMonitor = nodeMonitor;

    if (nodeMonitor && !nodeMonitor->typeName().isEmpty()) {
        if (const std::shared_ptr<AttributeGroups>& groups = nodeMonitor->attributeGroups())
            m_inLockGroup = groups->findLockGroupWithAttribute(attribute.name()) != nullptr;
    } else {
        Ferrow::Trace::warning("AttributeMonitorSimple::monitor # %p %s No node type available from %p",
                               static_cast<const void*>(this), attribute.name().constData(),
                               static_cast<const void*>(nodeMonitor.get()));
    }

    m_codec = codec ? codec : codecFor(m_replica, attribute);
    if (m_codec)
        m_typeId = m_codec->typeId;
    if (!m_codec || !m_codec->isComplete())
        Ferrow::Trace::fatal("AttributeMonitorSimple::monitor # Could not create valid de/serializer for \"%s\", type %s",
                             attribute.name().constData(), typeid(attribute).name());

    const bool defined = attribute.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT);
    // An undefined value leaves m_lastValue empty, which undoChange takes to mean that the
    // explicit layer is to be cleared.
    if (defined && m_codec && m_codec->serializer)
        m_lastValue = serializedValue();
    // Comes before the introduction: when another monitor already holds the attribute this throws,
    // and nothing has been sent for it.
    m_replica.objectMap().attributes.addItemByLocalId(&attribute, shared_from_this());
    if (defined && introduce && m_replica.isCaptureLive()) {
        m_replica.localAttributeSimpleIntroduce(std::static_pointer_cast<AttributeMonitorSimple>(shared_from_this()),
                                                m_lastValue);
    }
}

void AttributeMonitorSimple::serialize(Brisko::BundleWriterCore& writer) const
{
    if (!m_codec || !m_codec->serializer || !m_attribute)
        throw std::bad_function_call();
    // The factory fills these in again at each call; they are dropped, since m_typeId was taken
    // from the codec.
    uint32_t typeId = 0;
    uint32_t extra = 0;
    (*m_codec->serializer)(m_attribute, typeId, extra)(writer);
}

void AttributeMonitorSimple::readValue(Brisko::BundleReaderCore& reader)
{
    // Leaves m_updating alone, unlike deserialize: undoChange comes here under m_undoing instead.
    if (!m_codec || !m_codec->deserializer)
        throw std::bad_function_call();
    if (!m_attribute)
        return;
    (*m_codec->deserializer)(m_attribute)(reader);
}

void AttributeMonitorSimple::deserialize(Brisko::BundleReaderCore& reader)
{
    if (!m_codec || !m_codec->deserializer)
        throw std::bad_function_call();
    if (!m_attribute)
        return;
    // Writing the value can call the listener. The flag makes attributeChanged ignore that call,
    // and the guard clears it even when the reader throws.
    m_updating = true;
    const auto reset = qScopeGuard([this] { m_updating = false; });
    readValue(reader);
}

QByteArray AttributeMonitorSimple::serializedValue() const
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serialize(writer);
    return bundle.bytes();
}

void AttributeMonitorSimple::setValueWithoutMonitor(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute,
                                                    const AttributeCodec& codec, const QByteArray& value)
{
    // A monitor made now would hold the defined value as its last one, or nothing.
    const bool unchanged = attribute.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT)
        ? replica.attributeCodecs().writesValue(codec, attribute, value)
        : value.isEmpty();
    if (unchanged)
        return;
    {
        // Lives for the write only, and has ended by the time the change is raised below.
        const auto receiving = replica.receiveValueOf(attribute);
        const Brisko::BundleCore bundle(value);
        Brisko::BundleReaderCore reader(bundle);
        (*codec.deserializer)(&attribute)(reader);
    }
    raiseChangeOf(replica, attribute);
}

bool AttributeMonitorSimple::isUpdating() const
{
    if (m_updating)
        return true;
    const std::shared_ptr<NodeMonitor> node = m_nodeMonitor.lock();
    // A monitor whose node monitor is gone counts as updating, so its changes are not sent.
    return !node || node->isApplyingRemoteChange();
}

void AttributeMonitorSimple::attributeChanged()
{
    // Each of these ends the call before m_lastValue is touched. The transaction is asked last,
    // only about a change that the other tests let through.
    if (isUpdating() || !m_replica.isCaptureLive() || m_undoing || m_replica.affectbyCurrentTransaction(*this))
        return;
    // Another client's lock wins: the local edit is replaced by m_lastValue and not sent.
    if (m_lockStatus == LockedByOther) {
        undoChange();
        return;
    }
    if (!m_attribute || !m_attribute->isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT))
        return;
    // Must be refreshed before the send, because sendAttributeValue passes on m_lastValue and does
    // not read the attribute.
    m_lastValue = serializedValue();
    raiseChange();
    sendAttributeValue();
}

void AttributeMonitorSimple::sendAttributeValue()
{
    m_replica.localAttributeSimpleChanged(*this, m_lastValue);
    // With a time-out of 0 an edit asks for no lock; above 0, each sent change requests the
    // group's locks or refreshes their time.
    if (m_replica.lockTimeout() > 0)
        lockToMeAllInGroup();
}

void AttributeMonitorSimple::raiseChange()
{
    if (m_attribute)
        raiseChangeOf(m_replica, *m_attribute);
}

void AttributeMonitorSimple::raiseChangeOf(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute)
{
    auto* element = dynamic_cast<Element*>(attribute.host());
    // An attribute whose host is not an Element is not reported either, as the cast then gives
    // null.
    if (!element || replica.transactionEnds().hasTransaction(element, 0))
        return;
    replica.documentMonitor().raiseNodeChanged(*element, &attribute);
}

void AttributeMonitorSimple::setValue(const QByteArray& value)
{
    if (value == m_lastValue)
        return;
    m_lastValue = value;
    const Brisko::BundleCore bundle(value);
    Brisko::BundleReaderCore reader(bundle);
    deserialize(reader);
    raiseChange();
}

void AttributeMonitorSimple::undoChange()
{
    if (!m_attribute)
        return;
    {
        // The status is still LockedByOther when a refused edit is undone, so without this flag a
        // change heard during the write would start another undo.
        m_undoing = true;
        const auto reset = qScopeGuard([this] { m_undoing = false; });
        // An attribute first defined while another client holds its lock has no last value, so its
        // explicit layer is cleared instead of being read from empty bytes.
        if (m_lastValue.isEmpty()) {
            m_attribute->clearValue(Ostrel::Attribute::EXPLICIT);
        } else {
            const Brisko::BundleCore bundle(m_lastValue);
            Brisko::BundleReaderCore reader(bundle);
            readValue(reader);
        }
    }
    raiseChange();
}

void AttributeMonitorSimple::distribute()
{
    if (!m_attribute || !m_attribute->isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT))
        return;
    // Serialised afresh, since changes that attributeChanged passed over, such as those made while
    // capture was not live, are missing from m_lastValue.
    m_lastValue = serializedValue();
    m_replica.localAttributeSimpleIntroduce(std::static_pointer_cast<AttributeMonitorSimple>(shared_from_this()),
                                            m_lastValue);
}

void AttributeMonitorSimple::attributeDeleted()
{
    Ostrel::Attribute* attribute = m_attribute;
    // The order counts. deleteLater takes a shared pointer that keeps the monitor alive once the
    // map drops its own, and the erase needs the attribute's address. The null pointer set last
    // keeps the destructor from calling removeListener on a deleted attribute.
    deleteLater();
    auto& attributes = m_replica.objectMap().attributes;
    attributes.eraseByLocalId(attribute);
    m_attribute = nullptr;
}

} // namespace Korrin
