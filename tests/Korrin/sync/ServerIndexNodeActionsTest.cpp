#include "ServerIndexFixture.h"

#include "protocol/MessageTransactionResponse.h"
#include "sync/ServerTransaction.h"

#include <QScopeGuard>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Korrin;

namespace {

using Response = MessageTransactionResponse;

class ServerIndexNodeActions : public ServerIndexFixture
{
};

TEST_F(ServerIndexNodeActions, ACommittedFolderGetsItsOwnerAndACanvasGetsItsNewDocument)
{
    NodeSyncWire wire = transaction(10);
    wire.node("guid-f", 6, 2, "server_index_folder", "f").node("guid-cv", 7, 6, "canvas_document", "cv");
    const auto response = commit(10, wire);
    ASSERT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    const auto folder = home->childNode("f");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->intAttribute("owner"), userId);
    const auto created = folder->childNode("cv");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->intAttribute("owner"), userId);
    EXPECT_EQ(created->stringAttribute("link-permission"), QStringLiteral("None"));
    const std::optional<QString> canvasId = created->stringAttribute("canvas-id");
    ASSERT_TRUE(canvasId.has_value());
    const auto document = server->documents()->findDocumentById(canvasId->toUtf8());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->documentType(), "qv-brevia");
    EXPECT_TRUE(document->isStored());
    ASSERT_NE(document->rootNode(), nullptr);
    EXPECT_EQ(document->rootNode()->type, "brevia_shared_canvas");
    EXPECT_EQ(document->rootNode()->guid, document->rootNode()->name);
}

TEST_F(ServerIndexNodeActions, TrashAndHomeFolderRulesRefuseTheCommit)
{
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> actions;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"node inside a trash folder", [](NodeSyncWire& w) { w.node("guid-n", 6, 3, "server_index_folder", "n"); },
         Response::PermissionDenied, "Creating new nodes inside trash is not allowed"},
        {"home folder into the trash", [](NodeSyncWire& w) { w.move(2, 4); }, Response::InvalidArgument,
         "A home folder can't be removed."},
        {"canvas into another user's trash", [](NodeSyncWire& w) { w.move(5, 4); }, Response::PermissionDenied,
         "User must use own trash folder"},
        {"canvas below the root", [](NodeSyncWire& w) { w.node("guid-cv", 6, 0, "canvas_document", "cv"); },
         Response::InvalidArgument, "Canvas can't be the root element"},
        // The trash as the commit's earlier actions leave it: a new folder moved into the own trash.
        {"node inside a folder the commit trashed",
         [](NodeSyncWire& w) {
             w.node("guid-f", 6, 2, "server_index_folder", "f")
                 .move(6, 3)
                 .node("guid-n", 7, 6, "server_index_folder", "n");
         },
         Response::PermissionDenied, "Creating new nodes inside trash is not allowed"},
        {"canvas into a folder the commit trashed",
         [](NodeSyncWire& w) { w.node("guid-f", 6, 2, "server_index_folder", "f").move(6, 3).move(5, 6); },
         Response::PermissionDenied, "Adding new items to trashed folder is not allowed"},
    };
    uint64_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire = transaction(++id);
        c.actions(wire);
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        EXPECT_EQ(canvas->parent(), home);
        EXPECT_EQ(ownTrash->children().size(), 0u);
    }
    // Into the user's own trash the move is made.
    NodeSyncWire wire = transaction(++id);
    wire.move(5, 3);
    EXPECT_EQ(commit(id, wire).value, static_cast<uint32_t>(Response::Success));
    EXPECT_EQ(canvas->parent(), ownTrash);
}

// A commit that names a node and then deletes it is applied whole; one that brings a node back after
// deleting it, or deletes it twice, is refused before anything changes. Each case has its own canvas in
// the home folder, read id 6.
TEST_F(ServerIndexNodeActions, ADeleteAfterOtherActionsOnTheNodeIsAppliedAndNoNodeReturnsAfterIt)
{
    using Actions = std::function<void(NodeSyncWire&, const QByteArray& guid, const QByteArray& name)>;
    struct Case
    {
        const char* name;
        Actions actions;
        const char* refusal; // null: the canvas is deleted
    };
    const Case cases[] = {
        {"named, then deleted", [](NodeSyncWire& w, const QByteArray& guid, const QByteArray&) { w.remove(guid); },
         nullptr},
        {"moved, then deleted",
         [](NodeSyncWire& w, const QByteArray& guid, const QByteArray&) { w.move(6, 3).remove(guid); }, nullptr},
        {"deleted, then introduced under a new read id",
         [](NodeSyncWire& w, const QByteArray& guid, const QByteArray& name) {
             w.remove(guid).node(guid, 7, 2, "canvas_document", name);
         },
         "Node has been deleted"},
        {"deleted, then introduced under its read id",
         [](NodeSyncWire& w, const QByteArray& guid, const QByteArray& name) {
             w.remove(guid).node(guid, 6, 2, "canvas_document", name);
         },
         "Node has been deleted"},
        {"deleted twice",
         [](NodeSyncWire& w, const QByteArray& guid, const QByteArray&) { w.remove(guid).remove(guid); },
         "Node has been deleted"},
    };
    uint64_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = "d" + QByteArray::number(qulonglong(++id));
        const auto target = node(*index, name, "canvas_document");
        home->addChildNode(target, true);
        ASSERT_TRUE(TestSupport::waitFor([&] { return callerLink->nodeIds().findObjectByGuid(target->guid) != nullptr; }));
        NodeSyncWire wire = transaction(id);
        wire.node(target->guid, 6, 2, "canvas_document", name);
        c.actions(wire, target->guid, name);
        const auto response = commit(id, wire);
        if (c.refusal) {
            EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
            EXPECT_EQ(response.code, static_cast<int32_t>(Response::InvalidArgument));
            EXPECT_EQ(response.text, QString::fromUtf8(c.refusal));
            EXPECT_EQ(target->parent(), home);
            EXPECT_FALSE(index->hasNodeBeenDeleted(target->guid));
            continue;
        }
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
        EXPECT_EQ(home->childNode(name), nullptr);
        EXPECT_EQ(ownTrash->childNode(name), nullptr);
        EXPECT_TRUE(index->hasNodeBeenDeleted(target->guid));
        EXPECT_EQ(callerLink->nodeIds().findObjectByGuid(target->guid), nullptr);
    }
}

// The canvas "c1" belongs to a document with a main password, and the home folder holds the folder "f" (read
// id 6). Deleting "f" needs the password of every canvas that goes with it: one that is in it already, or one
// that an earlier move of the same commit brings into it. Either way the commit is refused before anything
// changes: the canvas stays where it was, with its document.
TEST_F(ServerIndexNodeActions, ADeletionNeedsThePasswordOfEveryCanvasItTakesAlongAlsoOneMovedInByTheCommit)
{
    auto document = ServerDocument::create(server->typeRegistry(), nullptr);
    document->setId("cv-1");
    document->setDocumentType("qv-brevia");
    document->setName(QStringLiteral("Protected"));
    document->passwords().main.setPassword(QStringLiteral("secret"));
    ASSERT_TRUE(server->documents()->addDocument(document, false));
    const auto folder = node(*index, "f", "server_index_folder");
    folder->setIntAttribute("owner", userId);
    home->addChildNode(folder, true);
    ASSERT_TRUE(TestSupport::waitFor([&] { return callerLink->nodeIds().findObjectByGuid(folder->guid) != nullptr; }));
    struct Case
    {
        const char* name;
        bool inFolderBefore;
    };
    const Case cases[] = {
        {"canvas in the folder before the commit", true},
        {"canvas moved into the folder by the commit", false},
    };
    uint64_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inFolderBefore)
            canvas->changeParentNode(folder);
        NodeSyncWire wire = transaction(++id);
        wire.node(folder->guid, 6, 2, "server_index_folder", "f");
        if (!c.inFolderBefore)
            wire.move(5, 6);
        wire.remove(folder->guid);
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, static_cast<int32_t>(Response::PermissionDenied));
        EXPECT_EQ(response.text, QStringLiteral("Invalid canvas password"));
        EXPECT_EQ(home->childNode("f"), folder);
        EXPECT_EQ(canvas->parent(), c.inFolderBefore ? folder : home);
        EXPECT_EQ(server->documents()->findDocumentById("cv-1"), document);
        canvas->changeParentNode(home);
    }
}

TEST_F(ServerIndexNodeActions, OutsideATransactionNoIndexNodeIsCreated)
{
    NodeSyncWire wire;
    wire.select(1)
        .introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "server_index", "root")
        .node("guid-home", 2, 1, "server_index_folder", home->name)
        .node("guid-f", 6, 2, "server_index_folder", "f");
    caller->send(2, wire.bytes());
    settle(*caller, 1);
    EXPECT_EQ(home->childNode("f"), nullptr);
    EXPECT_EQ(callerLink->nodeIds().findObjectByReadId(2), home);
}

// In the index too, a folder taken out of its folder p holds neither place nor name there: p's deletion leaves
// it, a new folder takes its name under p, and the commit that puts it under q is applied, with a move from p
// to q; the ungroup also in a transaction ended without commit.
TEST_F(ServerIndexNodeActions, AFolderDetachedFromAFolderThatGoesOrGivesItsNameAwayIsMovedWhereTheCommitPutsIt)
{
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&, const QByteArray& pGuid, uint32_t pReadId)> between;
        bool pDeleted;
    };
    const Case cases[] = {
        {"ungroup", [](NodeSyncWire& w, const QByteArray& pGuid, uint32_t) { w.remove(pGuid); }, true},
        {"name taken",
         [](NodeSyncWire& w, const QByteArray&, uint32_t pReadId) {
             w.node("guid-taker", pReadId + 3, pReadId, "server_index_folder", "x");
         },
         false},
    };
    uint64_t id = 70;
    // Without commit the index creates no node (the name is not taken there), so only the ungroup runs so.
    const std::vector<std::pair<const Case*, bool>> runs = {{&cases[0], true}, {&cases[1], true}, {&cases[0], false}};
    for (const auto& [run, committed] : runs) {
        const Case& c = *run;
        SCOPED_TRACE(std::string(c.name) + (committed ? " in a commit" : " in a transaction ended without commit"));
        ++id;
        const auto folder = [&](const QByteArray& name, const std::shared_ptr<ServerNode>& parent) {
            const auto f = node(*index, name, "server_index_folder");
            f->guid = "guid-" + name + QByteArray::number(qulonglong(id));
            f->setStringAttribute("folder-name", QString::fromUtf8(name + QByteArray::number(qulonglong(id))));
            parent->addChildNode(f, true);
            return f;
        };
        const auto p = folder("p", home);
        const auto q = folder("q", home);
        const auto x = folder("x", p);
        ASSERT_TRUE(TestSupport::waitFor([&] { return callerLink->nodeIds().findObjectByGuid(x->guid) != nullptr; }));
        const uint32_t rp = 6 + 10 * uint32_t(id - 71);
        NodeSyncWire wire = transaction(id);
        wire.node(p->guid, rp, 2, "server_index_folder", "p")
            .node(q->guid, rp + 1, 2, "server_index_folder", "q")
            .node(x->guid, rp + 2, rp, "server_index_folder", "x")
            .move(rp + 2, 0);
        c.between(wire, p->guid, rp);
        wire.move(rp + 2, rp + 1);
        if (committed) {
            const auto response = commit(id, wire);
            EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
        } else {
            wire.add(MessageTransactionEnd(id, 0));
            caller->send(2, wire.bytes());
            settle(*caller, 1);
        }
        EXPECT_EQ(x->parent(), q);
        EXPECT_EQ(q->childNode("x"), x);
        EXPECT_EQ(index->hasNodeBeenDeleted(p->guid), c.pDeleted);
        EXPECT_FALSE(index->hasNodeBeenDeleted(x->guid));
        if (!c.pDeleted) {
            ASSERT_NE(p->childNode("x"), nullptr);
            EXPECT_EQ(p->childNode("x")->guid, "guid-taker");
        }
        home->removeChildNode("q");
        home->removeChildNode("p");
    }
}

// A commit that makes a folder with a new canvas in it and moves "c1" into the trash, and fails before its last
// action, is answered as failed and leaves everything as it was: no folder, no canvas document in the registry,
// "c1" where it was, the caller's read ids free again and the other client told nothing. The same commit sent
// again without the failure is applied once: one new canvas document, and the other client hears it.
TEST_F(ServerIndexNodeActions, ACommitThatFailsWhileApplyingAddsNoCanvasAndMovesNothing)
{
    const auto clearFailure = qScopeGuard([] { ServerTransaction::setApplyFailureForTests(std::nullopt); });
    const auto actions = [this](uint64_t id) {
        NodeSyncWire wire = transaction(id);
        wire.node("guid-f", 6, 2, "server_index_folder", "f").node("guid-cv", 7, 6, "canvas_document", "cv").move(5, 3);
        return wire;
    };
    ASSERT_NO_FATAL_FAILURE(settle(*other, 1));
    other->clear();
    const size_t documents = server->documents()->documents().size();
    // The five introductions of the known nodes come first: the folder is action 5, the move action 7.
    for (const size_t index : {size_t(5), size_t(7)}) {
        SCOPED_TRACE(index);
        const uint64_t id = 60 + index;
        NodeSyncWire wire = actions(id);
        ServerTransaction::setApplyFailureForTests(index);
        const auto response = commit(id, wire);
        ServerTransaction::setApplyFailureForTests(std::nullopt);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Failed));
        EXPECT_EQ(response.text, QStringLiteral("Applying action %1 failed (test)").arg(index));
        EXPECT_EQ(home->childNode("f"), nullptr);
        EXPECT_EQ(canvas->parent(), home);
        EXPECT_EQ(ownTrash->childNode("c1"), nullptr);
        EXPECT_EQ(server->documents()->documents().size(), documents);
        // The commit's introductions bound read ids 1 to 7: none is bound now.
        for (const uint32_t readId : {1u, 5u, 6u, 7u})
            EXPECT_EQ(callerLink->nodeIds().findObjectByReadId(readId), nullptr) << readId;
        ASSERT_NO_FATAL_FAILURE(settle(*other, int32_t(id)));
        EXPECT_TRUE(other->messages(2).empty());
    }

    NodeSyncWire wire = actions(70);
    const auto response = commit(70, wire);
    ASSERT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    const auto folder = home->childNode("f");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(folder->childNode("cv"), nullptr);
    EXPECT_EQ(canvas->parent(), ownTrash);
    EXPECT_EQ(server->documents()->documents().size(), documents + 1);
    ASSERT_NO_FATAL_FAILURE(settle(*other, 70));
    const std::vector<uint32_t> heard = other->types(2);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), uint32_t(MESSAGE_TRANSACTION_BEGIN));
    EXPECT_EQ(heard.back(), uint32_t(MESSAGE_TRANSACTION_END));
}

} // namespace
