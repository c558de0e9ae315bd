#pragma once

#include "client/AttributeMonitor.h"

#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

struct AttributeCodec;
class NodeMonitor;

// The monitor of a scalar attribute: serialises its value with the connection manager's type registry,
// sends local changes as attribute changes and writes received values in without sending them back.
// It holds the replica's codec of its attribute's class, shared with every monitor of that class, and
// binds its factories to its attribute at each use.
class AttributeMonitorSimple : public AttributeMonitor
{
public:
    explicit AttributeMonitorSimple(DocumentConnectionInternal& replica);
    ~AttributeMonitorSimple() override;

    AttributeMonitorSimple* asSimpleMonitor() override { return this; }
    void distribute() override;
    // A local change of the attribute.
    virtual void attributeChanged();

    // Starts watching the attribute of the node monitor's element with the codec (null: the replica's codec
    // of its class); with introduce a defined value goes to the server now. Throws std::invalid_argument
    // "addItemByLocalId" when another monitor holds the attribute.
    void monitor(const std::shared_ptr<NodeMonitor>& nodeMonitor, Ostrel::Attribute& attribute, bool introduce,
                 const AttributeCodec* codec = nullptr);

    // The replica's codec of the attribute's class; null without a connection manager.
    static const AttributeCodec* codecFor(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute);
    // What setValue does for an attribute watched without a monitor, whose last synchronised value is its
    // current one: applies the server's value through the complete codec, so that nothing is sent back.
    static void setValueWithoutMonitor(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute,
                                       const AttributeCodec& codec, const QByteArray& value);

    // Throw std::bad_function_call without a serializer or deserializer.
    void serialize(Brisko::BundleWriterCore& writer) const;
    void deserialize(Brisko::BundleReaderCore& reader);
    // Applies a serialised value from the server; an unchanged value writes nothing.
    void setValue(const QByteArray& value);
    // Puts the last synchronised value back (or clears the explicit layer when there is none).
    void undoChange();
    // True while a received value is written, or while the node is changed on the server's behalf.
    bool isUpdating() const;
    void attributeDeleted();
    void sendAttributeValue();
    // Reports the change on the replica's document monitor.
    void raiseChange();

    const QByteArray& lastValue() const { return m_lastValue; }
    bool listensToChanges() const { return m_listensToChanges; }

private:
    // Reports the attribute's change on the replica's document monitor, outside the element's transaction.
    static void raiseChangeOf(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute);
    QByteArray serializedValue() const;
    // Reads one value into the attribute; nothing without an attribute.
    void readValue(Brisko::BundleReaderCore& reader);

    // Next to the base's last member, in the room its alignment leaves.
    bool m_undoing = false;
    bool m_updating = false;
    bool m_listensToChanges = true;
    QByteArray m_lastValue;
    int64_t m_listenerId = -1;
    // Owned by the replica's codec table; null until monitor finds one.
    const AttributeCodec* m_codec = nullptr;
};

} // namespace Korrin
