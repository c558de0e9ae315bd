#pragma once

#include "DocumentReplicaTestSupport.h"

#include "client/AttributeGroups.h"
#include "client/AttributeMonitorSimple.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageAttributeUnlock.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"

#include "support/GoldenBytes.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "ostrel/AttributeT.h"

#include <QString>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ClientTest {

// An element with two synchronised scalar attributes, locked together, and one declaring the lock event.
class ValueNode : public Korrin::Element
{
public:
    ValueNode() { eventAddOut("lock-status-change"); }

    Ostrel::AttributeT<int> value{this, "value"};
    Ostrel::AttributeT<QString> label{this, "label"};
};

inline Korrin::MessageAttributeSimpleIntroduce attributeIntroduce(uint32_t node, uint32_t attribute,
                                                                 const QByteArray& name, const QByteArray& value,
                                                                 uint32_t typeId = Brisko::ValueTypeId::Int32)
{
    Korrin::MessageAttributeSimpleIntroduce message;
    message.nodeWireId = node;
    message.wireId = attribute;
    message.typeId = typeId;
    message.name = name;
    message.value = value;
    return message;
}

inline Korrin::MessageAttributeSimpleChange attributeChange(uint32_t attribute, const QByteArray& value)
{
    Korrin::MessageAttributeSimpleChange message;
    message.wireId = attribute;
    message.value = value;
    return message;
}

inline Korrin::MessageAttributeLock attributeLock(uint32_t attribute, uint32_t holder)
{
    Korrin::MessageAttributeLock message;
    message.wireId = attribute;
    message.connectionId = holder;
    return message;
}

inline Korrin::MessageAttributeUnlock attributeUnlock(uint32_t attribute)
{
    Korrin::MessageAttributeUnlock message;
    message.wireId = attribute;
    return message;
}

// A connected replica holding what the server sent: the root (read id 1, guid "g-root") and under it a
// ValueNode "v" (read id 2, guid "g-v") whose "value" and "label" form one lock group. The test reads what
// the client sends on stream 2 after the set-up.
class AttributeReplicaTest : public DocumentReplicaTest
{
protected:
    static constexpr uint32_t kOwnConnectionId = 17;

    void SetUp() override
    {
        DocumentReplicaTest::SetUp();
        const std::shared_ptr<Korrin::ElementFactory>& factory = replica().elementFactory();
        factory->addFactory<ValueNode>("value_node");
        auto groups = std::make_shared<Korrin::AttributeGroups>();
        groups->addLockGroup({"value", "label"});
        factory->setAttributeGroups("value_node", groups);
        serverSends([this] { return replica().isComplete(); }, Korrin::MessageDocumentBegin(),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root", "node"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-v", 2, 1, "v", "value_node"),
                    Korrin::MessageDocumentEnd());
        ASSERT_EQ(replica().state(), Korrin::Connected);
        ASSERT_EQ(replica().connectionId(), kOwnConnectionId);
        node = dynamic_cast<ValueNode*>(document->findElementByGuid("g-v"));
        ASSERT_TRUE(node);
        m_sentBefore = client.server->receivedOn(2).size();
    }

    std::shared_ptr<Korrin::AttributeMonitorSimple> monitorOf(Ostrel::Attribute& attribute)
    {
        const auto monitor = replica().objectMap().attributes.findObjectByLocalId(&attribute);
        return monitor ? std::static_pointer_cast<Korrin::AttributeMonitorSimple>(monitor) : nullptr;
    }

    void expectNothingSent()
    {
        pump();
        EXPECT_EQ(sentSince(0).size(), 0u);
    }

    // The introductions a first local change of v sends before its own message: the root and v by write id.
    static std::vector<QByteArray> nodeIntroductions()
    {
        return {bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root", "node")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-v", 2, 1, "v", "value_node"))};
    }

    ValueNode* node = nullptr;
};

} // namespace ClientTest
