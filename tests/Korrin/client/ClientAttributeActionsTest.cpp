/*
 * Exercises the client's side of attribute messages: introductions, id-only introductions, changes
 * and locks arriving from the server. Such a message is resolved to an attribute monitor through
 * the replica's object map, by node id and name for introductions and by the server's read id for
 * changes and locks, and the value is then applied. Ids the server gives are separate from those
 * the client gives out when it sends. The later tests cover validation by the application, where
 * an action is first validated, then performed in a transaction, distributed and answered. Several
 * tests end with a marker edit or change, so that a message sent or applied in between would show
 * up.
 */
#include "AttributeReplicaTestSupport.h"

#include "client/ClientAttributeActionsValidator.h"
#include "ClientAttributeActions_p.h"
#include "client/ClientTransaction.h"
#include "client/DocumentInfo.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ClientTest;

namespace {

class AttributeActions : public AttributeReplicaTest
{
};

struct UnknownTargetCase
{
    const char* name;
    // Builds the one action under test; the test itself puts it between the message naming the
    // document and the marker change.
    std::function<QByteArray()> bundle;
    // Empty: nothing is logged.
    QByteArray logged;
};

class AttributeActionTargets : public AttributeActions, public testing::WithParamInterface<UnknownTargetCase>
{
};

// Actions naming what the replica does not hold change nothing, log their line (or nothing) and throw nothing.
TEST_P(AttributeActionTargets, AnUnknownTargetChangesNothing)
{
    const UnknownTargetCase& c = GetParam();
    TestSupport::TraceCapture trace;
    // The monitor total is not tied to this replica, so it is compared with its value before the
    // bundle and not with a fixed number.
    const int monitors = Korrin::AttributeMonitor::totalAttributeMonitorCount();
    const size_t mapped = replica().objectMap().attributes.size();
    Korrin::MessageDocumentConnectionActive active;
    active.documentWireId = wireId;
    // A last change of a known attribute marks the end of the bundle's work.
    client.server->send(2, bundleOf(active) + c.bundle() + bundleOf(attributeIntroduce(2, 10, "value", int32Bytes(5))));
    // The action and the marker travel in one bundle and are handled in order, so once the value
    // is 5 the unknown target has been dealt with. It also shows that the bad action did not stop
    // the rest of the bundle.
    pumpUntil([&] { return node->value.value() == 5; });
    EXPECT_EQ(Korrin::AttributeMonitor::totalAttributeMonitorCount(), monitors);
    EXPECT_EQ(replica().objectMap().attributes.size(), mapped);
    // Some cases name "label" with a node id that does not exist. If the name alone were matched,
    // the label of the real node would now have an explicit value.
    EXPECT_FALSE(node->label.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT));
    EXPECT_EQ(monitorOf(node->label)->lockStatus(), Korrin::Unlocked);
    if (c.logged.isEmpty())
        EXPECT_EQ(trace.lines(Ferrow::Trace::Warning).size() + trace.lines(Ferrow::Trace::Error).size(), 0u)
            << trace.text().toStdString();
    else
        EXPECT_EQ(trace.count(c.logged), 1) << trace.text().toStdString();
}

// Ids 77 and 55 were never introduced, and "nope" is no attribute of node 2. Introductions log
// what they could not find, while changes and locks to an unknown id are dropped without a warning
// or error.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeActionTargets,
    testing::Values(
        UnknownTargetCase{"introduceUnknownNode", [] { return bundleOf(attributeIntroduce(77, 11, "label", "x")); },
                          "ClientActionAttributeSimpleIntroduce::performDocumentSync # Could not find monitor for 77 -> label in"},
        UnknownTargetCase{"introduceOnlyIdUnknownNode", [] { return bundleOf(attributeIntroduceOnlyId(77, 11, "label")); },
                          "ClientActionAttributeIntroduceOnlyId::performDocumentSync # Could not find monitor for 77 -> label in"},
        UnknownTargetCase{"introduceUnknownAttribute", [] { return bundleOf(attributeIntroduce(2, 11, "nope", "x")); },
                          "ClientActionAttributeSimpleIntroduce::performDocumentSync # Could not find attribute "
                          "ClientTest::ValueNode::nope"},
        UnknownTargetCase{"introduceOnlyIdUnknownAttribute", [] { return bundleOf(attributeIntroduceOnlyId(2, 11, "nope")); },
                          "ClientActionAttributeIntroduceOnlyId::performDocumentSync # Could not find attribute nope"},
        UnknownTargetCase{"changeUnknownId", [] { return bundleOf(attributeChange(55, "x")); }, ""},
        UnknownTargetCase{"lockUnknownId", [] { return bundleOf(attributeLock(55, 99)); }, ""},
        UnknownTargetCase{"unlockUnknownId", [] { return bundleOf(attributeUnlock(55)); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing lets every monitor of the maps go at once, and their listeners with them: a later change of an
// element the replica still holds reaches none of them.
TEST_F(AttributeActions, CloseLetsEveryMonitorGoAndALaterChangeReachesNone)
{
    // The received attributes get their monitors when asked for: every mapped one holds one before the close.
    auto& attributes = replica().objectMap().attributes;
    // Pointers are collected before any lookup, because a lookup can create a monitor and should
    // not do so while the map is being walked.
    std::vector<const Ostrel::Attribute*> mapped;
    for (const auto& [attribute, entry] : attributes.byLocalId())
        mapped.push_back(attribute);
    for (const Ostrel::Attribute* attribute : mapped)
        ASSERT_TRUE(attributes.findObjectByLocalId(attribute));
    // Taken after the lookups have made the monitors, and before the close empties the maps whose
    // sizes are needed for the comparison.
    const int attributeMonitors = Korrin::AttributeMonitor::totalAttributeMonitorCount();
    const int nodeMonitors = Korrin::NodeMonitor::totalNodeMonitorCount();
    const int mappedAttributes = int(replica().objectMap().attributes.size());
    const int mappedNodes = int(replica().objectMap().nodes.size());
    // Guards the test against passing with empty maps, where subtracting zero would prove nothing.
    ASSERT_GE(mappedAttributes, 2);
    ASSERT_GE(mappedNodes, 2);
    replica().close();
    // The totals must drop by exactly the mapped number. With 5 monitors in all and 3 of them
    // mapped, 2 would have to remain; more would mean that something still holds a monitor after
    // the close.
    EXPECT_EQ(Korrin::AttributeMonitor::totalAttributeMonitorCount(), attributeMonitors - mappedAttributes);
    EXPECT_EQ(Korrin::NodeMonitor::totalNodeMonitorCount(), nodeMonitors - mappedNodes);
    EXPECT_EQ(replica().objectMap().attributes.size(), 0u);
    EXPECT_EQ(replica().objectMap().nodes.size(), 0u);
    // The node outlives the close because the replica still holds it. Changing it must work as on
    // a plain element, with no listener left to send the change.
    node->value.set(7);
    node->label.set(QStringLiteral("after the close"));
    EXPECT_EQ(node->value.value(), 7);
}

// The server may introduce an attribute again under a new id. Each id, 10, 12 and then 13, is
// bound to the monitor that already exists; a second monitor would listen to the same attribute
// twice.
TEST_F(AttributeActions, AnIntroductionRebindsTheExistingMonitorInsteadOfMakingASecond)
{
    const auto monitor = monitorOf(node->value);
    const int monitors = Korrin::AttributeMonitor::totalAttributeMonitorCount();
    serverSends([&] { return node->value.value() == 5; }, attributeIntroduce(2, 10, "value", int32Bytes(5)));
    serverSends([&] { return node->value.value() == 6; }, attributeIntroduce(2, 12, "value", int32Bytes(6)));
    EXPECT_EQ(Korrin::AttributeMonitor::totalAttributeMonitorCount(), monitors);
    EXPECT_EQ(monitorOf(node->value), monitor);
    // Lookup by the latest id gives the very same monitor object, not one that merely watches the
    // same attribute.
    EXPECT_EQ(replica().objectMap().attributes.findObjectByReadId(12), monitor);
    // The id-only form binds its id to the same monitor and leaves the value alone.
    serverSends([&] { return replica().objectMap().attributes.findObjectByReadId(13) != nullptr; },
                attributeIntroduceOnlyId(2, 13, "value"));
    EXPECT_EQ(replica().objectMap().attributes.findObjectByReadId(13), monitor);
    EXPECT_EQ(node->value.value(), 6);
}

TEST_F(AttributeActions, AttributesTheServerAddsToANodeWithoutAMonitorGetOne)
{
    // An attribute that was added after its node monitor started has no monitor until the server names it.
    auto* extra = new Ostrel::AttributeT<int>(nullptr, "extra");
    node->addAttribute(extra);
    // Adding an attribute to a watched node does not make a monitor by itself, so what is found
    // further down was made by the introduction.
    ASSERT_FALSE(monitorOf(*extra));
    serverSends([&] { return extra->value() == 4; }, attributeIntroduce(2, 14, "extra", int32Bytes(4)));
    const auto monitor = monitorOf(*extra);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(replica().objectMap().attributes.findObjectByReadId(14), monitor);
    // Made with the introduce flag off: nothing went back. The next thing sent is this edit.
    node->value.setValue(1);
    const std::vector<QByteArray> sent = sentSince(3);
    // Two node introductions and the edit make three. Had the new monitor introduced "extra" back
    // to the server, that bundle would stand in the third place instead of the edit.
    ASSERT_EQ(sent.size(), 3u) << describe(sent);
    // The first edit goes out as an introduction carrying the value, under the client's own id 3
    // and not under an id received from the server.
    EXPECT_BYTES_EQ(sent[2], bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(1))));
}

TEST_F(AttributeActions, AffectsNamesExactlyTheMonitorOfTheAction)
{
    // Binds read id 10 to "value". The change and the lock below name their target by that id
    // alone and would match nothing without it.
    serverSends([&] { return node->value.value() == 5; }, attributeIntroduce(2, 10, "value", int32Bytes(5)));
    auto& value = *monitorOf(node->value);
    auto& label = *monitorOf(node->label);
    Korrin::ClientActionAttributeSimpleIntroduce introduce;
    // An introduction is matched by node and name, so its id 11 need not be known yet.
    introduce.message() = attributeIntroduce(2, 11, "label", "");
    Korrin::ClientActionAttributeSimpleChange change;
    change.message() = attributeChange(10, int32Bytes(6));
    Korrin::ClientActionAttributeLock lock;
    lock.message() = attributeLock(10, 99);
    EXPECT_TRUE(introduce.affects(replica(), label));
    EXPECT_FALSE(introduce.affects(replica(), value));
    EXPECT_TRUE(change.affects(replica(), value));
    EXPECT_FALSE(change.affects(replica(), label));
    // A lock names the monitor of "value" too, but it does not count as affecting it.
    EXPECT_FALSE(lock.affects(replica(), value));
    // With an unknown node the name alone is no match, and the question is answered with false
    // instead of an exception.
    introduce.message().nodeWireId = 77;
    EXPECT_FALSE(introduce.affects(replica(), label));
}

// Records what it is asked and refuses the value "bad".
class RecordingValidator : public Korrin::ClientAttributeActionsValidator
{
public:
    void validateAttributeSimpleIntroduce(Ostrel::Node* host, const QByteArray& name, const QByteArray& value) override
    {
        check(host, name, value);
    }
    void validateAttributeSimpleChange(Ostrel::Node* host, const QByteArray& name, const QByteArray& value) override
    {
        check(host, name, value);
    }

    // Holds the node and attribute name of each question in order, whether it was then accepted or
    // refused.
    std::vector<std::pair<Ostrel::Node*, QByteArray>> asked;

private:
    void check(Ostrel::Node* host, const QByteArray& name, const QByteArray& value)
    {
        // Recorded before the value is judged, so a refusal also counts as having asked.
        asked.emplace_back(host, name);
        if (value == "bad")
            throw std::invalid_argument("refused by the application");
    }
};

struct ValidationCase
{
    const char* name;
    const char* documentType;
    bool installValidator;
    bool change;
    // A node's wire id for an introduction, an attribute's read id for a change. In the cases, 2
    // and 10 exist while 77 and 55 do not.
    uint32_t targetId;
    // Raw bytes, handed to the validator undecoded: "x" is accepted even for the integer attribute
    // "value".
    QByteArray value;
    // Empty: valid.
    std::string refusal;
};

class AttributeValidation : public AttributeActions, public testing::WithParamInterface<ValidationCase>
{
};

// Calls validate directly, without a transaction from the server, and compares the text of what it
// throws. Validation alone applies nothing, so the value is not checked here.
TEST_P(AttributeValidation, OnlyClientStateDocumentsAskTheApplication)
{
    const ValidationCase& c = GetParam();
    // Gives "value" the read id 10 that the change cases rely on.
    serverSends([&] { return node->value.value() == 5; }, attributeIntroduce(2, 10, "value", int32Bytes(5)));
    replica().documentInfo()->setDocumentType(c.documentType);
    // Made even when it is not installed, so that the number of questions can be checked in every
    // case and must then be zero.
    auto validator = std::make_shared<RecordingValidator>();
    if (c.installValidator)
        client.manager->setAttributeActionsValidator(validator);
    std::shared_ptr<Korrin::ClientNodeSyncAction> action;
    if (c.change) {
        auto change = std::make_shared<Korrin::ClientActionAttributeSimpleChange>();
        change->message() = attributeChange(c.targetId, c.value);
        action = change;
    } else {
        auto introduce = std::make_shared<Korrin::ClientActionAttributeSimpleIntroduce>();
        introduce->message() = attributeIntroduce(c.targetId, 11, "label", c.value);
        action = introduce;
    }
    Korrin::ClientTransactionState state(replica());
    std::string thrown;
    try {
        action->validate(replica(), state);
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    EXPECT_EQ(thrown, c.refusal);
    // The bound 20 separates the known targets 2 and 10 from the unknown 55 and 77. For
    // introduceMissingNode the validator is installed and the type fits, but 77 < 20 is false, so
    // no question is expected: the target is looked up before the application is asked.
    const bool asked = c.installValidator && std::string(c.documentType) == "client-state" && c.targetId < 20;
    ASSERT_EQ(validator->asked.size(), asked ? 1u : 0u);
    if (asked) {
        EXPECT_EQ(validator->asked[0].first, node);
        // A change carries just an id, so the name "value" must have been found through the
        // monitor. An introduction brings its own name, "label".
        EXPECT_EQ(validator->asked[0].second, c.change ? "value" : "label");
    }
}

// The canvas cases have neither a known target nor a validator and still pass, which shows that
// other document types skip both checks. Each client-state group then goes through missing target,
// missing validator, acceptance and refusal by the application.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeValidation,
    testing::Values(
        ValidationCase{"canvasUnknownNode", "canvas", false, false, 77, "x", ""},
        ValidationCase{"canvasUnknownAttribute", "canvas", false, true, 55, "x", ""},
        ValidationCase{"introduceMissingNode", "client-state", true, false, 77, "x",
                       "ClientActionAttributeSimpleIntroduce::validate # Missing node monitor"},
        ValidationCase{"introduceNoValidator", "client-state", false, false, 2, "x",
                       "ClientActionAttributeSimpleIntroduce::validate # Nullptr validator"},
        ValidationCase{"introduceAccepted", "client-state", true, false, 2, "x", ""},
        ValidationCase{"introduceRefused", "client-state", true, false, 2, "bad", "refused by the application"},
        ValidationCase{"changeMissingMonitor", "client-state", true, true, 55, "x",
                       "ClientActionAttributeSimpleChange::validate # Missing attribute monitor"},
        ValidationCase{"changeNoValidator", "client-state", false, true, 10, "x",
                       "ClientActionAttributeSimpleChange::validate # Nullptr validator"},
        ValidationCase{"changeAccepted", "client-state", true, true, 10, "x", ""},
        ValidationCase{"changeRefused", "client-state", true, true, 10, "bad", "refused by the application"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ForwardedCase
{
    const char* name;
    bool installValidator;
};

class ForwardedClientState : public AttributeActions, public testing::WithParamInterface<ForwardedCase>
{
};

// A change the server forwards for validation in a client-state document: without the application's
// validator it is refused with the action's text; with one it is applied, distributed and confirmed.
TEST_P(ForwardedClientState, TheAnswerFollowsTheValidator)
{
    serverSends([&] { return node->value.value() == 5; }, attributeIntroduce(2, 10, "value", int32Bytes(5)));
    replica().documentInfo()->setDocumentType("client-state");
    if (GetParam().installValidator)
        client.manager->setAttributeActionsValidator(std::make_shared<RecordingValidator>());
    // Begin and end carry the same transaction id, and the client's response has to repeat it so
    // that the server can match the answer.
    Korrin::MessageTransactionBegin begin;
    begin.transactionId = 77;
    Korrin::MessageTransactionEnd end;
    end.transactionId = 77;
    // Marks the transaction as one to be validated, so the client answers it with a response.
    end.validate = 1;
    // Done once the client has answered.
    serverSends([&] { return client.server->receivedOn(2).size() > m_sentBefore; }, begin,
                attributeChange(10, int32Bytes(6)), end);
    Korrin::MessageTransactionResponse response;
    response.transactionId = 77;
    // Built in the order of sending. On success the nodes, the attribute with its new value 6 and
    // then the response go out; on refusal the response is the sole bundle, as nothing was applied
    // that would need an introduction.
    std::vector<QByteArray> expected;
    if (GetParam().installValidator) {
        response.status = 0;
        response.errorCode = 0;
        expected = nodeIntroductions();
        expected.push_back(bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(6))));
    } else {
        response.status = 1;
        response.errorCode = 0;
        response.errorText = QStringLiteral("ClientActionAttributeSimpleChange::validate # Nullptr validator");
    }
    expected.push_back(bundleOf(response));
    expectSent(expected);
    // A refused change must leave the earlier value 5 in place, so validation has to come before
    // anything is applied.
    EXPECT_EQ(node->value.value(), GetParam().installValidator ? 6 : 5);
}

INSTANTIATE_TEST_SUITE_P(Validators, ForwardedClientState,
                         testing::Values(ForwardedCase{"none", false}, ForwardedCase{"installed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ways of performing a change set the value, but they differ in what goes back. Within a
// forwarded transaction the new value is sent on, while a plain document sync applies what the
// server already has, and sending that back would echo it.
TEST_F(AttributeActions, AppliedInAForwardedTransactionTheValueIsDistributedOutsideItIsNot)
{
    serverSends([&] { return node->value.value() == 5; }, attributeIntroduce(2, 10, "value", int32Bytes(5)));
    Korrin::ClientTransactionState state(replica());
    Korrin::ClientActionAttributeSimpleChange change;
    change.message() = attributeChange(10, int32Bytes(6));
    change.performInTransaction(replica(), state);
    EXPECT_EQ(node->value.value(), 6);
    Korrin::ClientActionAttributeSimpleChange plain;
    plain.message() = attributeChange(10, int32Bytes(7));
    // The same kind of action on the same attribute, performed outside a transaction: the value
    // becomes 7 and no bundle may follow from it.
    plain.performDocumentSync(replica());
    EXPECT_EQ(node->value.value(), 7);
    // Only the first went out, as the attribute's introduction with the value it carried.
    node->label.setValue(QStringLiteral("marker"));
    const std::vector<QByteArray> sent = sentSince(4);
    // Two node introductions, the one for "value" and the marker make four. A bundle for the 7
    // would have gone out ahead of the marker and made a fifth.
    ASSERT_EQ(sent.size(), 4u) << describe(sent);
    // Carries 6 and not 7, so the value was taken when the first change was applied and not when
    // the bundles were read here.
    EXPECT_BYTES_EQ(sent[2], bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(6))));
}

} // namespace
