// A received element's synchronised attributes are watched without monitors until one has work: its local
// edits still go out byte for byte as a monitor's would, the server's values come in without an echo, a lock
// held elsewhere still undoes an edit, and the element's deletion takes their entries along.
#include "AttributeReplicaTestSupport.h"

#include "support/GoldenBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace ClientTest;

namespace {

class AttributesWithoutMonitor : public AttributeReplicaTest
{
protected:
    void SetUp() override
    {
        AttributeReplicaTest::SetUp();
        replica().documentMonitor().onAttributeTouched(m_owner, [this](Ostrel::Attribute* a) { touched.push_back(a); });
        replica().documentMonitor().onNodeChanged<ValueNode>(m_owner, [this](ValueNode*, Ostrel::Attribute* a) {
            reported.push_back(a);
        });
        node->value.addListener([this](Ostrel::Attribute*, int) { ++writes; }, Ostrel::Attribute::ROLE_CHANGE);
    }

    auto& attributes() { return replica().objectMap().attributes; }
    // The attribute's monitor when one has been made, without making it.
    Korrin::AttributeMonitor* madeMonitor(Ostrel::Attribute& attribute)
    {
        return attributes().peekObjectByLocalId(&attribute);
    }

    std::vector<Ostrel::Attribute*> touched;
    std::vector<Ostrel::Attribute*> reported;
    int writes = 0;
    std::shared_ptr<int> m_owner = std::make_shared<int>(0);
};

TEST_F(AttributesWithoutMonitor, AReceivedElementsAttributesAreWatchedWithoutMonitors)
{
    const std::vector<Ostrel::Attribute*> received{&node->value, &node->label};
    for (Ostrel::Attribute* attribute : received) {
        EXPECT_TRUE(attributes().contains(attribute)) << attribute->name().toStdString();
        EXPECT_FALSE(madeMonitor(*attribute)) << attribute->name().toStdString();
        EXPECT_TRUE(document->reportsChangesOf(*attribute));
        EXPECT_EQ(replica().lockStatus(*attribute), Korrin::Unlocked);
    }
    // Asked for, the monitor is made with what monitoring would have given it.
    const auto value = monitorOf(node->value);
    ASSERT_TRUE(value);
    EXPECT_EQ(madeMonitor(node->value), value.get());
    EXPECT_EQ(value->typeId(), Brisko::ValueTypeId::Int32);
    EXPECT_EQ(value->hostId(), node->id());
    EXPECT_TRUE(value->lockGroup());
    EXPECT_TRUE(value->listensToChanges());
    EXPECT_EQ(monitorOf(node->value), value);
}

struct FirstEditCase
{
    const char* name;
    // Whether the server sent a value first, which makes no monitor either.
    bool serverValueFirst;
};

class FirstLocalEdit : public AttributesWithoutMonitor, public testing::WithParamInterface<FirstEditCase>
{
};

// The first local edit of an attribute whose monitor was never made sends the bytes a watched attribute
// sends: the hosts' and its own introduction, then plain changes.
TEST_P(FirstLocalEdit, SendsTheBytesOfAWatchedAttribute)
{
    if (GetParam().serverValueFirst)
        serverSends([&] { return node->value.value() == 7; }, attributeIntroduce(2, 10, "value", int32Bytes(7)));
    ASSERT_FALSE(madeMonitor(node->value));
    node->value.setValue(5);
    node->value.setValue(6);
    std::vector<QByteArray> expected = nodeIntroductions();
    expected.push_back(bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(5))));
    expected.push_back(bundleOf(attributeChange(3, int32Bytes(6))));
    expectSent(expected);
    ASSERT_TRUE(madeMonitor(node->value));
    EXPECT_EQ(monitorOf(node->value)->lastValue(), int32Bytes(6));
    EXPECT_EQ(attributes().findObjectByWriteId(3), monitorOf(node->value));
    EXPECT_EQ(reported, (std::vector<Ostrel::Attribute*>(GetParam().serverValueFirst ? 3 : 2, &node->value)));
}

INSTANTIATE_TEST_SUITE_P(Before, FirstLocalEdit,
                         testing::Values(FirstEditCase{"nothing", false}, FirstEditCase{"aServerValue", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's values go into an attribute without a monitor once each, are reported and touched, make no
// monitor and never go back; the same value again writes nothing.
TEST_F(AttributesWithoutMonitor, AServerValueIsAppliedWithoutAnEchoOrAMonitor)
{
    serverSends([&] { return node->value.value() == 7; }, attributeIntroduce(2, 10, "value", int32Bytes(7)));
    EXPECT_EQ(writes, 1);
    serverSends([&] { return attributes().attributeByReadId(11) != nullptr; }, attributeChange(10, int32Bytes(7)),
                attributeIntroduce(2, 11, "label", QByteArray(), Brisko::ValueTypeId::Text));
    EXPECT_EQ(writes, 1);
    serverSends([&] { return node->value.value() == 8; }, attributeChange(10, int32Bytes(8)));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(touched, (std::vector<Ostrel::Attribute*>{&node->value, &node->value}));
    EXPECT_EQ(reported, (std::vector<Ostrel::Attribute*>{&node->value, &node->value}));
    EXPECT_FALSE(madeMonitor(node->value));
    EXPECT_FALSE(madeMonitor(node->label));
    EXPECT_EQ(attributes().readIdByLocalId(&node->value), 10u);
    expectNothingSent();
    // A monitor made afterwards starts from the server's last value.
    EXPECT_EQ(monitorOf(node->value)->lastValue(), int32Bytes(8));
}

// A lock state that arrives makes the monitor, which takes the server's last value: an edit while another
// client holds the lock goes back to it, and nothing is sent.
TEST_F(AttributesWithoutMonitor, AnEditWhileAnotherClientHoldsTheLockIsUndoneToTheServersValue)
{
    serverSends([&] { return node->value.value() == 7; }, attributeIntroduce(2, 10, "value", int32Bytes(7)));
    ASSERT_FALSE(madeMonitor(node->value));
    serverSends([&] { return replica().lockStatus(node->value) == Korrin::LockedByOther; }, attributeLock(10, 99));
    node->value.setValue(42);
    EXPECT_EQ(node->value.value(), 7);
    // The next message this client sends is the label's edit: the undone edit sent nothing.
    node->label.setValue(QStringLiteral("x"));
    const std::vector<QByteArray> sent = sentSince(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_BYTES_EQ(sent[0], nodeIntroductions()[0]);
    EXPECT_BYTES_EQ(sent[1], nodeIntroductions()[1]);
}

// The element's deletion drops the entries and ids of its attributes, made monitors or not, and touches each.
TEST_F(AttributesWithoutMonitor, DeletingTheElementDropsItsAttributesEntries)
{
    serverSends([&] { return node->value.value() == 7; }, attributeIntroduce(2, 10, "value", int32Bytes(7)),
                attributeIntroduceOnlyId(2, 11, "label", Brisko::ValueTypeId::Text));
    ASSERT_FALSE(madeMonitor(node->value));
    ASSERT_TRUE(madeMonitor(node->label));
    const size_t entries = attributes().size();
    const std::vector<Ostrel::Attribute*> watched{&node->value, &node->label};
    touched.clear();
    delete node;
    node = nullptr;
    EXPECT_EQ(attributes().size(), entries - 2);
    for (Ostrel::Attribute* attribute : watched) {
        EXPECT_FALSE(attributes().contains(attribute));
        EXPECT_EQ(std::count(touched.begin(), touched.end(), attribute), 1);
    }
    EXPECT_EQ(attributes().attributeByReadId(10), nullptr);
    EXPECT_EQ(attributes().findObjectByReadId(10), nullptr);
    EXPECT_EQ(attributes().findObjectByReadId(11), nullptr);
    m_owner.reset();
}

} // namespace
