/*
 * Drives node introductions, moves, deletions and host queries through the sync wire against a
 * small server tree, and checks the resulting tree, what the sender gets back and what the other
 * client hears. A test usually starts from a wire that binds read ids to existing nodes, appends
 * its actions, sends them on channel 2 and then waits for a message, a transaction response or an
 * answered flush before it looks at anything. Actions outside a transaction are handled one by
 * one, while those between begin and commit succeed or are refused together. A read id must be
 * bound before a move can name it.
 */
#include "NodeActionFixture.h"

#include "core/DocumentState.h"
#include "protocol/MessageTransactionResponse.h"

#include "support/documents/NodeTreeText.h"

using namespace Korrin;
using TestSupport::waitFor;

namespace {

using Response = MessageTransactionResponse;

// A canvas: root "root" with children "a" (holding "b") and "d"; the deleted node "gone" was below the root.
class NodeActions : public NodeActionFixture
{
protected:
    // The tree and its deletion record are finished before the clients subscribe, so both receive
    // the same starting state and the fixture's clear leaves their message lists empty for the
    // test.
    void SetUp() override
    {
        document = makeDocument("doc-1");
        a = node(*document, "a");
        b = node(*document, "b");
        d = node(*document, "d");
        document->rootNode()->addChildNode(a, false);
        document->rootNode()->addChildNode(d, false);
        a->addChildNode(b, false);
        auto gone = node(*document, "gone");
        document->rootNode()->addChildNode(gone, false);
        document->rootNode()->removeChildNode("gone");
        // Taking the node out of its parent and recording its deletion are separate calls. The
        // tests that reuse "guid-gone" need the record, because it is what makes the server refuse
        // that guid later.
        document->nodeDeleted(gone);
        subscribeBoth(document);
    }

    // The caller binds its read ids 1 (root), 2 (a), 3 (b) and 4 (d) to the nodes it was sent.
    NodeSyncWire known() const
    {
        // The arguments after the guid are the read id and the read id of the host, so each host
        // comes before its children: "b" gets 3 and names 2, which the line before bound to "a".
        // The guids and types match existing nodes, so these introductions only bind ids. The wire
        // is returned without a transaction, and a test can append plain actions or call begin on
        // it.
        NodeSyncWire wire;
        wire.select(1)
            .introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "canvas", "root")
            .node("guid-a", 2, 1, "note", "a")
            .node("guid-b", 3, 2, "note", "b")
            .node("guid-d", 4, 1, "note", "d");
        return wire;
    }

    // Reads the server's own tree, not a client's copy, so a test first has to wait for something
    // that proves its bundle was handled. Children stand in parentheses after their parent, as in
    // "root(a(b) d)".
    QByteArray tree() const { return TestSupport::nodeTreeText(*document->rootNode()); }

    std::shared_ptr<ServerDocument> document;
    // Held apart from the tree, so that a node can still be examined after it has left it, as "d"
    // is after a move to host 0.
    std::shared_ptr<ServerNode> a;
    std::shared_ptr<ServerNode> b;
    std::shared_ptr<ServerNode> d;
};

// The read id the caller picks and the write id the server picks are separate numbers for the same
// node, and the test checks both directions.
TEST_F(NodeActions, OutsideATransactionAnIntroducedNodeJoinsItsParentAndReachesTheOtherClient)
{
    NodeSyncWire wire = known();
    // Read id 5 is the first one known() leaves free, and host 2 is "a", so "c" is added behind
    // "b".
    wire.node("guid-c", 5, 2, "note", "c");
    caller->send(2, wire.bytes());
    // A new node reaches a client in a frame of its own.
    const std::vector<uint32_t> framed{MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_INTRODUCE, MESSAGE_TRANSACTION_END};
    ASSERT_TRUE(other->waitForMessage(2, MESSAGE_TRANSACTION_END));
    EXPECT_EQ(tree(), "root(a(b c) d)");
    EXPECT_EQ(other->types(2), framed);
    const auto received = other->messages(2);
    EXPECT_EQ(received[1].guid, "guid-c");
    // Write ids belong to one link, so the expected host is looked up in the other client's table;
    // the 2 in the caller's wire means nothing to this client.
    EXPECT_EQ(received[1].hostWireId, otherLink->nodeIds().writeIdByLocalId(*a));
    // The sender learns the server's id of its node; nothing else comes back to it.
    settle(*caller, 1);
    // The exact comparison also shows that the four bindings from known() were not answered.
    EXPECT_EQ(caller->types(2), framed);
    const auto own = caller->messages(2);
    ASSERT_EQ(own.size(), framed.size());
    EXPECT_EQ(own[1].guid, "guid-c");
    const auto c = a->childNode("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(own[1].wireId, callerLink->nodeIds().writeIdByLocalId(*c));
    // Later actions of the caller may now use 5 for the new node.
    EXPECT_EQ(callerLink->nodeIds().findObjectByReadId(5), c);
}

// Changes the server will not make outside a transaction are answered with the server's state.
TEST_F(NodeActions, OutsideATransactionRefusedChangesAreAnsweredWithTheServersState)
{
    NodeSyncWire wire = known();
    // The first action reuses a deleted guid. The second puts "a" (2) below its own child "b" (3),
    // which would close a circle.
    wire.node("guid-gone", 5, 1, "note", "again").move(2, 3);
    caller->send(2, wire.bytes());
    // Waiting for one particular message would not do here: the flush shows that there are two
    // answers and no third.
    settle(*caller, 1);
    EXPECT_EQ(tree(), "root(a(b) d)");
    const auto answers = caller->messages(2);
    ASSERT_EQ(answers.size(), 2u);
    // Answers come in the order of the actions. The refused introduction is met with a deletion of
    // its guid.
    EXPECT_EQ(answers[0].type, MESSAGE_NODE_DELETE_BY_GUID);
    EXPECT_EQ(answers[0].guid, "guid-gone");
    EXPECT_EQ(answers[0].value, 0u);
    // The refused move is met with the host "a" still has, the root, written in the ids of the
    // caller's link.
    EXPECT_EQ(answers[1].type, MESSAGE_NODE_HOST_CHANGE);
    EXPECT_EQ(answers[1].wireId, callerLink->nodeIds().writeIdByLocalId(*a));
    EXPECT_EQ(answers[1].hostWireId, callerLink->nodeIds().writeIdByLocalId(*document->rootNode()));
    // The caller's bundle is known to be handled by now, so an answered flush on this side proves
    // that the refused changes were not passed on.
    settle(*other, 2);
    EXPECT_TRUE(other->messages(2).empty());
}

// A missing guid is treated more harshly than the refusals above: the connection is shut down,
// with a reason that depends on the kind of introduction.
TEST_F(NodeActions, AnIntroductionWithoutGuidStopsTheSendersConnection)
{
    struct Case
    {
        MessageType type;
        const char* reason;
    };
    const Case cases[] = {
        {MESSAGE_NODE_INTRODUCE_ROOT, "Trying to introduce a root node with empty guid"},
        {MESSAGE_NODE_INTRODUCE, "Trying to introduce a node with empty guid"},
        {MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT, "Trying to introduce a transient root with empty guid"},
        {MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE, "Trying to introduce a transient node with empty guid"},
    };
    // Every client logs in before the first stop, which removes its connection from the server's list.
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t i = 0; i < std::size(cases); ++i) {
        clients.push_back(logIn(Transport::InProcess));
        // The newest login is the last entry in the server's list. That holds only while no
        // connection is being removed, hence the separate loop for the logins.
        subscribe(*connection(server->connections().size() - 1), document, 1);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.reason);
        Client* client = clients[i].get();
        NodeSyncWire wire;
        wire.select(1).introduce(c.type, "", 9, 0, "note", "x");
        client->send(2, wire.bytes());
        ASSERT_TRUE(client->waitForMessage(0, MESSAGE_CONNECTION_SHUTDOWN));
        // Channel 0 may hold other messages too, so the shutdown is searched for by type.
        for (const auto& m : client->messages(0)) {
            if (m.type == MESSAGE_CONNECTION_SHUTDOWN) {
                EXPECT_EQ(m.text, QString::fromUtf8(c.reason));
            }
        }
    }
    EXPECT_EQ(tree(), "root(a(b) d)");
}

// Each case supplies just its actions; the loop adds the document selection, the begin and the
// commit around them.
TEST_F(NodeActions, ACommitRefusesABadNodeActionWithItsCodeAndTextAndChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> actions;
        int32_t code;
        const char* text;
    };
    // The read ids are those of known(): 1 root, 2 "a", 3 "b", 4 "d"; 5 and 6 are free and 77 is
    // bound to nothing. A move to host 0 is refused here although the same move is accepted
    // outside a transaction.
    const Case cases[] = {
        {"empty guid", [](NodeSyncWire& w) { w.node("", 5, 2, "note", "c"); }, Response::LogicError, "Empty GUID"},
        {"deleted guid", [](NodeSyncWire& w) { w.node("guid-gone", 5, 2, "note", "c"); }, Response::InvalidArgument,
         "Node has been deleted"},
        {"known guid, other type", [](NodeSyncWire& w) { w.node("guid-a", 5, 1, "canvas", "a"); },
         Response::LogicError, "Type mismatch"},
        {"canvas without parent", [](NodeSyncWire& w) { w.node("guid-cv", 5, 0, "canvas_document", "cv"); },
         Response::InvalidArgument, "Canvas can't be the root element"},
        {"another root",
         [](NodeSyncWire& w) { w.introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-new-root", 5, 0, "canvas", "r"); },
         Response::InvalidArgument, "Can't replace document root"},
        {"below its own child", [](NodeSyncWire& w) { w.move(2, 3); }, Response::InvalidArgument,
         "Circular reparenting not allowed"},
        {"below itself", [](NodeSyncWire& w) { w.move(2, 2); }, Response::InvalidArgument,
         "Circular reparenting not allowed"},
        {"unknown node moves", [](NodeSyncWire& w) { w.move(77, 1); }, Response::LogicError, "Node 77 not found"},
        {"unknown new parent", [](NodeSyncWire& w) { w.move(3, 77); }, Response::LogicError, "New parent not found"},
        {"to no parent", [](NodeSyncWire& w) { w.move(4, 0); }, Response::InvalidArgument,
         "Reparenting to no parent not allowed"},
        {"own host", [](NodeSyncWire& w) { w.node("guid-c", 5, 5, "note", "c"); }, Response::InvalidArgument,
         "A node can't be its own host"},
        {"root deleted", [](NodeSyncWire& w) { w.remove("guid-root"); }, Response::InvalidArgument,
         "Cannot delete root node"},
        {"unknown node deleted", [](NodeSyncWire& w) { w.remove("guid-x"); }, Response::LogicError, "Node not found"},
        // A good change before the bad one is not applied either.
        {"good then bad",
         [](NodeSyncWire& w) {
             // Applied alone, the first three actions would give "root(a(c) b)", so a commit that
             // was applied in part would show in the tree.
             w.node("guid-c", 5, 2, "note", "c").move(3, 1).remove("guid-d").node("", 6, 2, "note", "e");
         },
         Response::LogicError, "Empty GUID"},
    };
    // Sent once and outside any transaction: the bindings hold for all the cases, whose own wires
    // start with nothing but the selection.
    NodeSyncWire ids = known();
    caller->send(2, ids.bytes());
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire;
        // Ids run from 101 upwards. The caller's messages are not cleared between cases, so a
        // repeated id could match the response to an earlier one.
        wire.select(1).begin(++id);
        c.actions(wire);
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        EXPECT_EQ(tree(), "root(a(b) d)");
    }
    settle(*other, 1);
    EXPECT_TRUE(other->messages(2).empty());
}

TEST_F(NodeActions, ACommitReachesEveryClientInOneFrameAndThenAnswersTheCaller)
{
    NodeSyncWire wire = known();
    // The bindings stand before the begin and are not part of the transaction. Then "c" goes below
    // "a", "b" moves from "a" to the root and "d" is deleted, which turns "root(a(b) d)" into
    // "root(a(c) b)".
    wire.begin(7).node("guid-c", 5, 2, "note", "c").move(3, 1).remove("guid-d");
    const auto response = commit(7, wire);
    EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success));
    EXPECT_EQ(tree(), "root(a(c) b)");
    EXPECT_TRUE(document->hasNodeBeenDeleted("guid-d"));
    EXPECT_EQ(callerLink->nodeIds().findObjectByReadId(5), a->childNode("c"));

    // The messages in the frame keep the order of the actions in the commit.
    const std::vector<uint32_t> frame{MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_INTRODUCE, MESSAGE_NODE_HOST_CHANGE,
                                      MESSAGE_NODE_DELETE_BY_GUID, MESSAGE_TRANSACTION_END};
    ASSERT_TRUE(other->waitForMessage(2, MESSAGE_TRANSACTION_END));
    EXPECT_EQ(other->types(2), frame);
    // The caller gets the same frame as the others, with its response last, so the changes are
    // already in its message list when commit returns.
    std::vector<uint32_t> answered = frame;
    answered.push_back(MESSAGE_TRANSACTION_RESPONSE);
    EXPECT_EQ(caller->types(2), answered);
    for (const auto& m : other->messages(2)) {
        if (m.type == MESSAGE_TRANSACTION_BEGIN || m.type == MESSAGE_TRANSACTION_END) {
            // Both ends of the frame carry the id that the caller chose.
            EXPECT_EQ(m.transactionId, 7u);
        }
    }
}

// The query names nodes by guid, so the caller needs no read ids and known() is not used.
TEST_F(NodeActions, ARepeatHostQueryAnswersForTheKnownNodesOnly)
{
    NodeSyncWire wire;
    MessageNodeRepeatHostQuery query;
    query.guids = {"guid-x", "guid-b", "guid-y"};
    MessageNodeRepeatHostQuery unknown;
    unknown.guids = {"guid-x", "guid-y"};
    // The first query has one known guid among three and the second has none. Only the first is
    // answered, which is why a single reply is expected.
    wire.select(1).add(query).add(unknown);
    caller->send(2, wire.bytes());
    settle(*caller, 1);
    const auto replies = caller->messages(2);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, MESSAGE_NODE_REPEAT_HOST_REPLY);
    // Each pair holds the guid of the host first and then that of the node: "b" is below "a".
    const std::vector<std::pair<QByteArray, QByteArray>> expected{{"guid-a", "guid-b"}};
    EXPECT_EQ(replies[0].hosts, expected);
}

TEST_F(NodeActions, OutsideATransactionADeletionAndAMoveOutOfTheTreeReachTheOtherClient)
{
    NodeSyncWire wire = known();
    // Deleting "a" takes "b" out with it, and host 0 moves "d" out of the tree, so the root is
    // left alone.
    wire.remove("guid-a").move(4, 0);
    caller->send(2, wire.bytes());
    // The host change belongs to the second action, so the deletion has arrived as well once it is
    // there.
    ASSERT_TRUE(other->waitForMessage(2, MESSAGE_NODE_HOST_CHANGE));
    EXPECT_EQ(tree(), "root");
    EXPECT_TRUE(document->hasNodeBeenDeleted("guid-a"));
    const auto received = other->messages(2);
    // Unlike an introduction, these two changes come without transaction messages around them.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, MESSAGE_NODE_DELETE_BY_GUID);
    EXPECT_EQ(received[0].guid, "guid-a");
    EXPECT_EQ(received[1].hostWireId, 0u);
}

} // namespace

namespace {

// A node moved out of the tree names no parent and is detached; moved back it joins its host again.
TEST_F(NodeActions, ANodeMovedOutOfTheTreeHasNoParentUntilItIsMovedBack)
{
    NodeSyncWire out = known();
    out.move(4, 0);
    caller->send(2, out.bytes());
    ASSERT_TRUE(other->waitForMessage(2, MESSAGE_NODE_HOST_CHANGE));
    EXPECT_EQ(d->parent(), nullptr);
    EXPECT_FALSE(d->isAttached());
    EXPECT_EQ(tree(), "root(a(b))");
    // Without this the wait below would be met at once by the host change of the first move.
    other->clear();
    NodeSyncWire back;
    // Read id 4 stays bound while "d" is detached, so the node needs no new introduction. Host 2
    // is "a", and "d" lands behind "b".
    back.select(1).move(4, 2);
    caller->send(2, back.bytes());
    ASSERT_TRUE(other->waitForMessage(2, MESSAGE_NODE_HOST_CHANGE));
    EXPECT_EQ(d->parent(), a);
    EXPECT_TRUE(d->isAttached());
    EXPECT_EQ(tree(), "root(a(b d))");
}

} // namespace

namespace {

// A commit that introduces the root of a document without one, and a node below it, makes both, and the
// sender's read ids name them afterwards.
TEST_F(NodeActions, ACommitIntroducesTheRootOfAnEmptyDocumentAndANodeBelowIt)
{
    auto empty = ServerDocument::create(server->typeRegistry(), nullptr);
    empty->setId("doc-empty");
    empty->setDocumentType("qv-brevia");
    empty->setNodeTypes(nodeTypes);
    // The server has no store to keep the new root in.
    empty->setDocumentState(DisabledAutosave);
    documents.push_back(empty);
    // Wire id 1 is already taken on this connection by the document from SetUp.
    const auto link = subscribe(*connection(0), empty, 2);
    NodeSyncWire wire;
    // Host 1 of the second node is the read id that the root gets in the same commit, so the root
    // has to be introduced first.
    wire.select(2)
        .begin(9)
        .introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-new-root", 1, 0, "canvas", "root")
        .node("guid-n", 2, 1, "note", "n");
    const auto response = commit(9, wire);
    ASSERT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    const std::shared_ptr<ServerNode> root = empty->rootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->guid, "guid-new-root");
    EXPECT_EQ(link->nodeIds().findObjectByReadId(1), root);
    const auto n = root->childNode("n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(link->nodeIds().findObjectByReadId(2), n);
}

// Each move passes on the tree as it was, but the one before it makes the second one circular or takes its
// name: the commit is refused before anything is applied, and the other client hears nothing. Read id 5 is
// a second "b", below "d".
TEST_F(NodeActions, AMoveThatAnEarlierMoveOfTheCommitMadeImpossibleRefusesTheCommitBeforeAnythingIsApplied)
{
    auto b2 = std::make_shared<ServerNode>(document.get());
    b2->name = "b";
    b2->type = "note";
    b2->guid = "guid-b2";
    d->addChildNode(b2, true);
    NodeSyncWire ids = known();
    ids.node("guid-b2", 5, 4, "note", "b");
    caller->send(2, ids.bytes());
    // Lets everything caused by the new node arrive before the clear, so that the final check sees
    // only what the commits send.
    settle(*other, 1);
    other->clear();
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> actions;
        int32_t code;
        const char* text;
    };
    // In the first case "d" goes below "b", giving root, a, b, d in one line, and then "a" would
    // go below its own descendant "d". In the second the node with id 5 becomes the root's "b",
    // and id 3 has the same name. Either second move would be fine without the first, so the check
    // has to take the earlier moves into account.
    const Case cases[] = {
        {"below a node that an earlier move put below it", [](NodeSyncWire& w) { w.move(4, 3).move(2, 4); },
         Response::InvalidArgument, "Circular reparenting not allowed"},
        {"under a name that an earlier move took", [](NodeSyncWire& w) { w.move(5, 1).move(3, 1); },
         Response::Duplicate, "A node with this name already exists"},
    };
    uint64_t id = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire;
        wire.select(1).begin(++id);
        c.actions(wire);
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        EXPECT_EQ(tree(), "root(a(b) d(b))");
    }
    // The flush id differs from the one used above, so an older answer can't be taken for this
    // one.
    settle(*other, 2);
    EXPECT_TRUE(other->messages(2).empty());
}

} // namespace
