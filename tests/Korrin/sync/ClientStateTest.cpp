#include "NodeActionFixture.h"

#include "support/ValueBytes.h"

#include "protocol/MessageTransactionResponse.h"

using namespace Korrin;
using TestSupport::waitFor;

namespace {

using Response = MessageTransactionResponse;

// A client's state document made by "other" (its creator): a video output sink with "source" and a
// workspace whose "owner" 0 leaves it to the creator.
class ClientState : public NodeActionFixture
{
protected:
    void SetUp() override
    {
        types = std::make_shared<ServerDocumentNodeTypes>("client-state");
        addStateType("client_state", {});
        addStateType("client_state_video_output_sink", {"source", "suspended"});
        addStateType("brevia_workspace", {"command"});
        document = ServerDocument::create(server->typeRegistry(), nullptr);
        document->setId("state-1");
        document->setDocumentType("client-state");
        document->setNodeTypes(types);
        auto root = node(*document, "root", "client_state");
        document->setRootNode(root);
        document->setStored(true);
        sink = node(*document, "sink", "client_state_video_output_sink");
        sink->addChildAttribute(text(*document, "source", QStringLiteral("camera-1")), false);
        root->addChildNode(sink, false);
        workspace = node(*document, "ws", "brevia_workspace");
        workspace->setIntAttribute("owner", 0);
        root->addChildNode(workspace, false);
        ASSERT_NO_FATAL_FAILURE(logInBoth());
        root->setMetadata(QStringLiteral("creator_connection_id"), connection(1)->connectionId());
        subscribeLoggedIn(document);
    }

    void addStateType(const QByteArray& name, const QList<QByteArray>& attributes)
    {
        ServerNodeTypeDefinition definition;
        definition.name = name;
        for (const QByteArray& attribute : attributes) {
            ServerAttributeTypeDefinition a;
            a.name = attribute;
            a.typeId = Brisko::ValueTypeId::Text;
            definition.attributes.append(a);
        }
        types->addType(definition);
    }

    // Read ids 1 root, 2 sink, 3 workspace, in a transaction under the id.
    static NodeSyncWire transaction(uint64_t id)
    {
        NodeSyncWire wire;
        wire.select(1)
            .introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "client_state", "root")
            .node("guid-sink", 2, 1, "client_state_video_output_sink", "sink")
            .node("guid-ws", 3, 1, "brevia_workspace", "ws")
            .begin(id);
        return wire;
    }

    QString source() const
    {
        return std::static_pointer_cast<ServerAttributeSimple>(sink->childAttribute("source"))->value<QString>().value_or(
            QString());
    }

    std::shared_ptr<ServerDocumentNodeTypes> types;
    std::shared_ptr<ServerDocument> document;
    std::shared_ptr<ServerNode> sink;
    std::shared_ptr<ServerNode> workspace;
};

TEST_F(ClientState, OnlyTheCreatorChangesItsWorkspaceAndOnlyWithAWellFormedCommand)
{
    struct Case
    {
        const char* name;
        bool byCreator;
        const char* command;
        int32_t status;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"another connection", false, "cv:server:a@b.c", Response::Refused, Response::PermissionDenied,
         "Permission denied"},
        {"two parts", true, "cv:server", Response::Refused, Response::InvalidArgument, "Invalid command format"},
        {"empty canvas id", true, ":server:a@b.c", Response::Refused, Response::InvalidArgument,
         "Invalid command format"},
        {"canvas id and two colons", true, "cv::", Response::Success, Response::OtherError, ""},
        {"empty command", true, "", Response::Success, Response::OtherError, ""},
    };
    uint64_t id = 10;
    uint32_t readId = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire = transaction(++id);
        wire.attribute(++readId, 3, "command", NodeSyncWire::text(QString::fromUtf8(c.command)));
        const auto response = commit(id, wire, c.byCreator ? other.get() : caller.get());
        EXPECT_EQ(response.value, static_cast<uint32_t>(c.status));
        if (c.status != Response::Success) {
            EXPECT_EQ(response.code, c.code);
            EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        }
    }
    EXPECT_EQ(workspace->stringAttribute("command"), QString());
}

// The workspace's owner checks see the owner that the commit's earlier actions set: the creator's commit
// that gives the workspace to another user and then sets its command is refused whole, one that gives it to
// the creator's own user first sets the command of a workspace another user owned.
TEST_F(ClientState, TheOwnerChecksOfACommitSeeTheOwnerItsEarlierActionsSet)
{
    const int creator = connection(1)->actingUser().user.id;
    const int someoneElse = creator + 1000;
    struct Case
    {
        const char* name;
        int ownerBefore;
        int newOwner;
        bool refused;
    };
    const Case cases[] = {
        {"given to another user, then commanded", 0, someoneElse, true},
        {"given to the creator's user, then commanded", someoneElse, creator, false},
    };
    uint64_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace->setIntAttribute("owner", c.ownerBefore);
        settle(*caller, int32_t(id));
        caller->clear();
        NodeSyncWire wire = transaction(++id);
        wire.attribute(70, 3, "owner", TestSupport::int32Bytes(c.newOwner), Brisko::ValueTypeId::Int32)
            .attribute(71, 3, "command", NodeSyncWire::text(QStringLiteral("cv:server:a@b.c")));
        const auto response = commit(id, wire, other.get());
        if (!c.refused) {
            EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
            EXPECT_EQ(workspace->intAttribute("owner"), c.newOwner);
            EXPECT_EQ(workspace->stringAttribute("command"), QStringLiteral("cv:server:a@b.c"));
            continue;
        }
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, static_cast<int32_t>(Response::PermissionDenied));
        EXPECT_EQ(response.text, QStringLiteral("Permission denied"));
        EXPECT_EQ(workspace->intAttribute("owner"), c.ownerBefore);
        EXPECT_FALSE(workspace->childAttribute("command"));
        settle(*caller, int32_t(100 + id));
        EXPECT_TRUE(caller->messages(2).empty());
    }
}

// Another connection's change of a sink's source goes to the creator for approval under a new id; the
// creator's answer reaches the caller under the caller's id, and the server applies nothing itself.
TEST_F(ClientState, ASinkSourceChangeOfAnotherConnectionIsForwardedToTheCreator)
{
    struct Case
    {
        const char* name;
        int32_t status;
        int32_t code;
        const char* text;
    };
    const Case answers[] = {{"approved", Response::Success, Response::OtherError, ""},
                            {"refused", Response::Refused, Response::PermissionDenied, "Not now"}};
    uint64_t id = 40;
    for (const Case& c : answers) {
        SCOPED_TRACE(c.name);
        caller->clear();
        other->clear();
        NodeSyncWire wire = transaction(++id);
        wire.attribute(50, 2, "source", NodeSyncWire::text(QStringLiteral("camera-2")));
        wire.commit(id);
        caller->send(2, wire.bytes());
        ASSERT_TRUE(other->waitForMessage(2, MESSAGE_TRANSACTION_END));
        const auto forwarded = other->messages(2);
        ASSERT_EQ(forwarded.size(), 3u);
        EXPECT_EQ(forwarded[0].type, MESSAGE_TRANSACTION_BEGIN);
        EXPECT_EQ(forwarded[1].type, MESSAGE_ATTRIBUTE_SIMPLE_CHANGE);
        EXPECT_EQ(forwarded[1].wireId, otherLink->attributeIds().writeIdByLocalId(*sink->childAttribute("source")));
        EXPECT_EQ(forwarded[1].bytes, NodeSyncWire::text(QStringLiteral("camera-2")));
        EXPECT_EQ(forwarded[2].type, MESSAGE_TRANSACTION_END);
        const uint64_t forwardedId = forwarded[0].transactionId;
        EXPECT_NE(forwardedId, id);
        EXPECT_EQ(forwarded[2].transactionId, forwardedId);
        EXPECT_EQ(source(), QStringLiteral("camera-1"));
        EXPECT_FALSE(caller->waitForMessage(2, MESSAGE_TRANSACTION_RESPONSE, std::chrono::milliseconds(0)));

        MessageTransactionResponse answer;
        answer.transactionId = forwardedId;
        answer.status = c.status;
        answer.errorCode = c.code;
        answer.errorText = QString::fromUtf8(c.text);
        NodeSyncWire reply;
        reply.select(1).add(answer);
        other->send(2, reply.bytes());
        ASSERT_TRUE(caller->waitForMessage(2, MESSAGE_TRANSACTION_RESPONSE));
        for (const auto& m : caller->messages(2)) {
            if (m.type != MESSAGE_TRANSACTION_RESPONSE)
                continue;
            EXPECT_EQ(m.transactionId, id);
            EXPECT_EQ(m.value, static_cast<uint32_t>(c.status));
            if (c.status != Response::Success) {
                EXPECT_EQ(m.code, c.code);
                EXPECT_EQ(m.text, QString::fromUtf8(c.text));
            }
        }
        EXPECT_FALSE(otherLink->hasForwardedTransactions());
    }
}

} // namespace
