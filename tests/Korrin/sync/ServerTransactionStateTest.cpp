/*
 * Exercises ServerTransactionState on its own: it records the pending changes of one transaction
 * and answers questions about nodes as if they had been made. Each test creates a state for the
 * caller, records changes through its track, place, reparent, detach and delete calls, and then
 * asks the lookups or the validate methods. Recording a conflicting rename or permission change
 * raises nothing; the conflict surfaces when the matching validate method runs, so that call has
 * to come after the recording.
 */
#include "TransactionFixture.h"

#include "support/ThrownText.h"

#include "sync/ServerTransactionState.h"

#include "core/KorrinErrors.h"

#include <functional>
#include <vector>

using Korrin::ServerNode;
using Korrin::ServerTransactionState;

namespace {

class TransactionState : public TransactionFixture
{
protected:
    // The guid is derived from the name, so node("known") can be looked up as "guid-known". Two
    // calls with the same name give two separate nodes with equal guids. The node has no parent
    // until a test adds it to one.
    std::shared_ptr<ServerNode> node(const char* name)
    {
        auto n = std::make_shared<ServerNode>(document.get());
        n->name = name;
        n->type = "server_index_folder";
        n->guid = QByteArray("guid-") + name;
        return n;
    }
};

TEST_F(TransactionState, LookupsSeeTheTransactionFirstThenTheConnectionAndHideDeletedNodes)
{
    const auto known = node("known");
    // This binding goes to the connection and not to the state, so finding read id 3 below proves
    // that lookups fall back to the connection.
    caller->nodeIds().addItemByReadId(3, known->guid, known->id(), known);
    ServerTransactionState state(*caller, {});
    const auto added = node("added");
    state.addNodeByReadId(7, added->guid, added);
    state.addNodeByReadId(7, added->guid, added); // the same binding again is no error

    EXPECT_EQ(state.findNodeByReadId(7), added);
    EXPECT_EQ(state.findNodeByReadId(3), known);
    EXPECT_EQ(state.findNodeByGuid("guid-known"), known);
    // Repeating a binding is accepted, but giving read id 7 to a different node is refused.
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { state.addNodeByReadId(7, "other", node("other")); }),
              "addItemByReadId A2");

    state.deleteNode(added);
    EXPECT_EQ(state.findNodeByReadId(7), nullptr);
    EXPECT_EQ(state.findNodeByGuid("guid-added"), nullptr);
    // Passing true as the second argument makes the lookup include deleted nodes.
    EXPECT_EQ(state.findNodeByGuid("guid-added", true), added);
    // Nothing was bound to read id 5 in this state, so title is found through the connection.
    EXPECT_EQ(state.findAttributeByReadId(5), title);

    // Once the commit is validated, its actions are checked again in order: a node deleted by a later action
    // is still there for the ones before it.
    state.markValidated();
    // The deletion mark survives markValidated; only the hiding in the lookups ends.
    EXPECT_TRUE(state.isDeleted(added->id()));
    EXPECT_EQ(state.findNodeByReadId(7), added);
    EXPECT_EQ(state.findNodeByGuid("guid-added"), added);
}

TEST_F(TransactionState, TrackedRenamesKeepTheirFirstOrderAndMergeParentAndName)
{
    ServerTransactionState state(*caller, {});
    const auto x = node("x");
    const auto y = node("y");
    const auto folderA = node("a");
    const auto folderB = node("b");
    // Calls for the same node share one entry. x is entered first with order 1 and folderA, y
    // second with order 2; the third call adds the name "X" to x's entry and keeps both its order
    // and its parent. A null parent or a null name thus leaves that part as it was.
    state.trackCanvasRename(x, folderA, QString());
    state.trackCanvasRename(y, nullptr, QStringLiteral("Y"));
    state.trackCanvasRename(x, nullptr, QStringLiteral("X"));
    EXPECT_EQ(state.canvasRenames().at(x).order, 1);
    EXPECT_EQ(state.canvasRenames().at(y).order, 2);
    EXPECT_EQ(state.canvasRenames().at(x).newParent, folderA);
    EXPECT_EQ(state.canvasRenames().at(x).newName, QStringLiteral("X"));

    // The latest recorded parent is the one the move applies.
    state.reparentNode(x, folderA);
    state.reparentNode(x, folderB);
    // newParent answers from the reparentNode calls: x gives folderB although its rename entry
    // still holds folderA, and y, which was renamed but not reparented, gives null.
    EXPECT_EQ(state.newParent(x), folderB);
    EXPECT_EQ(state.newParent(y), nullptr);

    // An id without a password gives a null string, which isNull tells apart from an empty
    // password.
    EXPECT_TRUE(state.password("doc-1").isNull());
    // Having a tracked rename does not make x a new canvas, and this lookup throws where the node
    // lookups return null.
    EXPECT_EQ(TestSupport::thrownText<Korrin::NotFoundError>([&] { state.findNewCanvas(x); }), "Canvas not found");
}

TEST_F(TransactionState, APermissionChangeMustStandAlone)
{
    ServerTransactionState alone(*caller, {});
    alone.trackPermissionChange();
    EXPECT_NO_THROW(alone.validatePermissionChanges());

    ServerTransactionState withRename(*caller, {});
    withRename.trackPermissionChange();
    // A single rename next to the permission change is enough to refuse the transaction, even
    // though it concerns another node.
    withRename.trackFolderRename(node("f"), nullptr, QStringLiteral("F"));
    EXPECT_EQ(TestSupport::thrownText<Korrin::PermissionDeniedError>([&] { withRename.validatePermissionChanges(); }),
              "Permission change must be the only operation in the transaction");

    ServerTransactionState twice(*caller, {});
    twice.trackPermissionChange();
    twice.trackPermissionChange();
    EXPECT_EQ(TestSupport::thrownText<Korrin::PermissionDeniedError>([&] { twice.validatePermissionChanges(); }),
              "Only one node permission overrides can be changed in the transaction");
}

TEST_F(TransactionState, FolderNamesAreUniquePerFolderWithoutRegardToCase)
{
    const auto parent = node("parent");
    root->addChildNode(parent, false);
    const auto existing = node("existing");
    // Names are compared through the folder-name attribute and not through the node's own name,
    // which is "existing" here.
    existing->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(document.get(), "folder-name",
                                                                               QStringLiteral("New folder")),
                                false);
    parent->addChildNode(existing, false);

    ServerTransactionState duplicate(*caller, {});
    duplicate.trackFolderRename(node("n1"), parent, QStringLiteral("new FOLDER"));
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { duplicate.validateFolderOperations(); }),
              "Duplicate folder name");

    // Two new folders without names get the first free names, in the order they were introduced.
    ServerTransactionState unnamed(*caller, {});
    const auto first = node("first");
    const auto second = node("second");
    // The name is empty but not null: null would mean that the name is left alone, while empty
    // asks for a default name.
    unnamed.trackFolderRename(first, parent, QString(""));
    unnamed.trackFolderRename(second, parent, QString(""));
    // Validation also writes the chosen names into folderRenames, so it must run before they are
    // read. "New folder" is taken by the existing folder, so the first gets "(1)"; that name then
    // counts as taken and the second gets "(2)".
    unnamed.validateFolderOperations();
    EXPECT_EQ(unnamed.folderRenames().at(first).newName, QStringLiteral("New folder (1)"));
    EXPECT_EQ(unnamed.folderRenames().at(second).newName, QStringLiteral("New folder (2)"));

    // An existing folder may not lose its name.
    ServerTransactionState emptied(*caller, {});
    emptied.trackFolderRename(existing, nullptr, QString(""));
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { emptied.validateFolderOperations(); }),
              "Folder name can't be empty");
}

TEST_F(TransactionState, CommittedListenersRunOnceInTheOrderAdded)
{
    ServerTransactionState state(*caller, {});
    std::vector<int> order;
    state.addCommittedListener([&] { order.push_back(1); });
    state.addCommittedListener([&] { order.push_back(2); });
    state.raiseCommitted();
    // The second call finds no listeners left, so the order stays 1, 2 and does not become 1, 2,
    // 1, 2.
    state.raiseCommitted();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A detach leaves the node without place or name. It is needed where it stands only when a later action
// needs the node out of its old parent before its next move; otherwise that move takes it straight there.
TEST_F(TransactionState, ADetachIsNeededWhereItStandsOnlyWhenALaterActionNeedsTheNodeGone)
{
    const auto p = node("p");
    const auto q = node("q");
    const auto x = node("x");
    root->addChildNode(p, false);
    root->addChildNode(q, false);
    p->addChildNode(x, false);
    // The address of this variable serves as the key of the detach: detachNode records it and
    // needsDetach is asked with the same pointer.
    const int detach = 0;
    struct Step
    {
        const char* name;
        std::function<void(ServerTransactionState&)> after;
        bool needed;
    };
    // Until the detach is carried out, x still sits in p. A new "x" in p would clash with it,
    // deleting p would catch it, and moving p below x would close a circle, so those steps need
    // the detach. A new "x" in q or a node put below x does not touch p, so there the final move
    // is enough.
    const std::vector<Step> steps = {
        {"straight move", [&](ServerTransactionState&) {}, false},
        {"name taken", [&](ServerTransactionState& s) { s.placeNewNode(node("x"), p); }, true},
        {"name taken elsewhere", [&](ServerTransactionState& s) { s.placeNewNode(node("x"), q); }, false},
        {"old parent deleted", [&](ServerTransactionState& s) { s.deleteNode(p); }, true},
        {"old parent moved below the node", [&](ServerTransactionState& s) { s.reparentNode(p, x); }, true},
        {"a node moved below it", [&](ServerTransactionState& s) { s.reparentNode(node("r"), x); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The nodes are shared by all steps, so each step records its changes in a state of its
        // own.
        ServerTransactionState state(*caller, {});
        state.detachNode(x, &detach);
        EXPECT_EQ(state.parentOf(x), nullptr);
        EXPECT_EQ(state.childOf(*p, "x"), nullptr);
        // Its rights stay those of the place it left.
        EXPECT_EQ(state.permissionParentOf(x), p);
        // A detach is only half a move: until x is given a new parent, validation refuses the
        // transaction.
        EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { state.validateDetachedNodes(); }),
                  "Reparenting to no parent not allowed");
        step.after(state);
        EXPECT_EQ(state.needsDetach(&detach), step.needed);
        // Only the step that moves p below x makes x the parent of p; there x goes to root, in the
        // other steps to q.
        const auto target = state.parentOf(p) == x ? root : q;
        state.reparentNode(x, target);
        EXPECT_EQ(state.parentOf(x), target);
        // The rights follow as soon as the new parent is recorded; until then they came from p.
        EXPECT_EQ(state.permissionParentOf(x), target);
        EXPECT_NO_THROW(state.validateDetachedNodes());
    }
}

} // namespace
