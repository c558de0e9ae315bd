/*
 * Checks what introducing an attribute on a node does when the action is performed directly, when
 * it is queued and committed, and when an end without commit applies it. The fixture binds root to
 * read id 1 on the caller, so the actions name it by that number. Results are read back from
 * root's child attributes, from the caller's attribute ids and from the log of what the other
 * connection was told. The last test covers introductions that carry no value.
 */
#include "TransactionFixture.h"

#include "support/ThrownText.h"

#include "sync/ServerActionAttributeIntroduceOnlyId.h"
#include "sync/ServerActionAttributeSimpleIntroduce.h"

#include "protocol/MessageTransactionResponse.h"

using Korrin::MessageTransactionResponse;

namespace {

constexpr uint32_t kText = 35;
constexpr uint32_t kAsset = 51;

class SimpleIntroduce : public TransactionFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next line uses the caller and root of this
        // round.
        TransactionFixture::SetUp();
        caller->nodeIds().addItemByReadId(1, root->guid, root->id(), root);
    }

    // The wire id is fixed at 20, so a test finds the introduced attribute under read id 20; node,
    // name, type and value are what the cases vary.
    std::shared_ptr<Korrin::ServerNodeSyncAction> introduce(uint32_t nodeId, const char* name, uint32_t typeId,
                                                            const QString& value)
    {
        auto action = std::make_shared<Korrin::ServerActionAttributeSimpleIntroduce>();
        action->message().wireId = 20;
        action->message().nodeWireId = nodeId;
        action->message().typeId = typeId;
        action->message().name = name;
        action->message().value = textBytes(value);
        return action;
    }
    // Answers null for an unknown name. The cast is unchecked, so ask only for names that stand
    // for simple attributes.
    std::shared_ptr<Korrin::ServerAttributeSimple> attribute(const char* name) const
    {
        const auto found = root->childAttribute(name);
        return found ? std::static_pointer_cast<Korrin::ServerAttributeSimple>(found) : nullptr;
    }
};

TEST_F(SimpleIntroduce, OutsideATransactionANewNameAddsTheAttributeAndAKnownNameSetsItsValue)
{
    introduce(1, "caption", kText, QStringLiteral("hello"))->performDocumentSync(*caller);
    ASSERT_NE(attribute("caption"), nullptr);
    EXPECT_EQ(valueOf(attribute("caption")), QStringLiteral("hello"));
    EXPECT_EQ(caller->attributeIds().findObjectByReadId(20), attribute("caption"));
    // The second introduction uses read id 20 again, so it gets a freshly built fixture. The log
    // is emptied as well, because the comparison at the end expects exactly one entry.
    TearDown();
    log.clear();
    SetUp();
    introduce(1, "title", kText, QStringLiteral("again"))->performDocumentSync(*caller);
    EXPECT_EQ(valueOf(title), QStringLiteral("again"));
    // A known name makes no second attribute: read id 20 now leads to the same object as title.
    EXPECT_EQ(caller->attributeIds().findObjectByReadId(20), title);
    EXPECT_EQ(log, (std::vector<QByteArray>{"other attributeSimpleChanged root.title"}));
}

TEST_F(SimpleIntroduce, RefusalsOutsideATransactionChangeNothing)
{
    // An asset type and an unknown node id are dropped without an exception, while type id 0 below
    // throws. Callers outside a transaction therefore can't rely on an exception to learn of a
    // refusal.
    introduce(1, "preview", kAsset, QStringLiteral("x"))->performDocumentSync(*caller);
    introduce(99, "caption", kText, QStringLiteral("x"))->performDocumentSync(*caller);
    EXPECT_EQ(TestSupport::thrownText<std::logic_error>(
                  [&] { introduce(1, "caption", 0, QStringLiteral("x"))->performDocumentSync(*caller); }),
              "ServerActionAttributeSimpleIntroduce::performDocumentSync # Attribute lacks type");
    auto viewer = Korrin::ServerDocumentConnection::create(*client->nodeSyncHandler(), *client, document, 2, true);
    // The viewer has its own id table, so root is bound there too. Otherwise the introduction
    // would fail on the unknown node, as with id 99, and say nothing about the viewer.
    viewer->nodeIds().addItemByReadId(1, root->guid, root->id(), root);
    introduce(1, "title", kText, QStringLiteral("viewer"))->performDocumentSync(*viewer);
    EXPECT_EQ(attribute("preview"), nullptr);
    EXPECT_EQ(attribute("caption"), nullptr);
    EXPECT_EQ(valueOf(title), QStringLiteral("old title"));
    EXPECT_TRUE(log.empty());
}

TEST_F(SimpleIntroduce, ACommitRefusesBadIntroductionsAndAppliesGoodOnesInItsFrame)
{
    struct Case
    {
        uint32_t nodeId;
        uint32_t typeId;
        int32_t code;
        const char* text;
    };
    // The same inputs that are dropped or throw outside a transaction all come back here as a
    // LogicError with a text in the response.
    const Case refusals[] = {
        {1, 0, MessageTransactionResponse::LogicError, "Empty type"},
        {1, kAsset, MessageTransactionResponse::LogicError, "Assets can't be modified using this API"},
        {99, kText, MessageTransactionResponse::LogicError, "Node not found"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.text);
        caller->transaction().begin(70);
        add(introduce(c.nodeId, "caption", c.typeId, QStringLiteral("x")));
        MessageTransactionResponse response;
        EXPECT_FALSE(caller->transaction().validateCommit(70, {}, response));
        EXPECT_EQ(response.errorCode, c.code);
        EXPECT_EQ(response.errorText, QString::fromUtf8(c.text));
        // begin throws while a transaction is open, so the reset lets the next round begin 70
        // again.
        caller->transaction().reset();
    }
    EXPECT_EQ(attribute("caption"), nullptr);

    caller->transaction().begin(71);
    // The value travels with the introduction, so the other connection hears of one
    // childAttributeAdded and no separate attributeSimpleChanged.
    add(introduce(1, "caption", kText, QStringLiteral("committed")));
    add(endAction(71, true));
    ASSERT_NE(attribute("caption"), nullptr);
    EXPECT_EQ(valueOf(attribute("caption")), QStringLiteral("committed"));
    const std::vector<QByteArray> expected = {"other sendTransactionBegin 71", "other childAttributeAdded root.caption",
                                              "other sendTransactionEnd 71"};
    EXPECT_EQ(log, expected);
}

TEST_F(SimpleIntroduce, AnActionThatThrowsWhileAnEndAppliesStillClosesTheFrameAndTheTransaction)
{
    caller->transaction().begin(80);
    add(change(5, QStringLiteral("new title")));
    add(introduce(1, "caption", 0, QStringLiteral("x")));
    // An end without commit applies this queue unchecked, so the type id 0 is noticed only when
    // its action is performed. By then the title change has been applied and told, and the
    // exception reaches the caller instead of becoming a response.
    EXPECT_EQ(TestSupport::thrownText<std::logic_error>([&] { add(endAction(80, false)); }),
              "ServerActionAttributeSimpleIntroduce::performDocumentSync # Attribute lacks type");
    const std::vector<QByteArray> expected = {"other sendTransactionBegin 80", "other attributeSimpleChanged root.title",
                                              "other sendTransactionEnd 80"};
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(caller->transaction().isOpen());
    // The acting connection must be cleared on the failure path too, or later changes would still
    // count as made by this caller.
    EXPECT_EQ(document->actingConnection(), nullptr);
}

TEST_F(SimpleIntroduce, AnIntroductionWithoutValueCreatesTheRightKindOfAttributeSilently)
{
    struct Case
    {
        const char* name;
        uint32_t typeId;
        bool vector;
    };
    // The two type ids differ only by 0x1000000: with it the created attribute is a vector
    // container, without it a plain one.
    const Case cases[] = {{"counts", 0x1000009, true}, {"count", 9, false}};
    uint32_t readId = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = std::make_shared<Korrin::ServerActionAttributeIntroduceOnlyId>();
        action->message().wireId = readId;
        action->message().nodeWireId = 1;
        action->message().typeId = c.typeId;
        action->message().name = c.name;
        action->performDocumentSync(*caller);
        const auto created = root->childAttribute(c.name);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->asVectorContainerAttribute() != nullptr, c.vector);
        EXPECT_FALSE(created->hasValue());
        // The id moves on only after the lookup, so the first case binds and finds 30 and the
        // second 31.
        EXPECT_EQ(caller->attributeIds().findObjectByReadId(readId++), created);
    }
    EXPECT_TRUE(log.empty());
}

} // namespace
