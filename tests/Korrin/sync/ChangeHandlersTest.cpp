/*
 * Commits a client's transactions against a live server index and checks both the response and
 * what the server's documents and nodes hold afterwards. The fixture puts canvases and folders
 * with known names into one home folder. A test then builds a wire that declares those nodes under
 * read ids, adds name or value changes addressed to these ids, and commits it. Canvas names end up
 * on the canvas document, folder names on the folder's own node, and a refused commit leaves both
 * as they were.
 */
#include "ServerIndexFixture.h"

#include "protocol/MessageTransactionResponse.h"

using namespace Korrin;

namespace {

using Response = MessageTransactionResponse;

// The server index of the fixture with registered canvas documents: "c1" (document "cv-1", "Old"), and in
// the same home folder "c2" (document "cv-2", "Other"), "c3" whose document the server does not hold, and
// the folder "F1".
class ChangeHandlers : public ServerIndexFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first: server, index, home and the caller's link are used by
        // everything below.
        ServerIndexFixture::SetUp();
        first = canvasDocument("cv-1", QStringLiteral("Old"));
        second = canvasDocument("cv-2", QStringLiteral("Other"));
        addCanvasNode("c2", "cv-2");
        // No document is registered under this id, so a name for c3 passes the index node but
        // finds no canvas to rename.
        addCanvasNode("c3", "cv-missing");
        folder = node(*index, "f1", "server_index_folder");
        folder->setStringAttribute("folder-name", QStringLiteral("F1"));
        addLive(home, folder);
        folder2 = node(*index, "f2", "server_index_folder");
        folder2->setStringAttribute("folder-name", QStringLiteral("F2"));
        addLive(home, folder2);
    }

    // Registers a canvas document under the id that an index node's canvas-id later refers to. An
    // id the server will not take fails the test, though the document is still returned.
    std::shared_ptr<ServerDocument> canvasDocument(const QByteArray& id, const QString& name)
    {
        auto document = ServerDocument::create(server->typeRegistry(), nullptr);
        document->setId(id);
        document->setName(name);
        document->setDocumentType("qv-brevia");
        document->setRootNode(node(*document, "root", "canvas"));
        EXPECT_TRUE(server->documents()->addDocument(document, false));
        return document;
    }
    void addCanvasNode(const QByteArray& name, const QByteArray& canvasId)
    {
        auto canvasNode = node(*index, name, "canvas_document");
        // The id is set before the node goes live, so clients never see the node without it.
        canvasNode->setStringAttribute("canvas-id", QString::fromUtf8(canvasId));
        addLive(home, canvasNode);
    }
    // Adds a node to the live index, as the server's own change, so that the clients know it.
    void addLive(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child)
    {
        parent->addChildNode(child, true);
        // The caller's link learns of the node some time after the change, so this waits for its
        // guid to be known there. Without the wait a transaction could name a node the link has
        // not met yet.
        ASSERT_TRUE(TestSupport::waitFor([&] { return callerLink->nodeIds().findObjectByGuid(child->guid) != nullptr; }));
    }

    // The transaction of the fixture with read ids 6 (c2), 7 (c3), 8 (F1) and 9 (F2) as well.
    NodeSyncWire withSiblings(uint64_t id) const
    {
        // Parent read id 2 is the home folder, and id 5, used by the tests for c1, comes from the
        // base transaction. Actions refer to nodes by these ids, so a test adds its attributes
        // after this call.
        NodeSyncWire wire = transaction(id);
        wire.node("guid-c2", 6, 2, "canvas_document", "c2")
            .node("guid-c3", 7, 2, "canvas_document", "c3")
            .node("guid-f1", 8, 2, "server_index_folder", "f1")
            .node("guid-f2", 9, 2, "server_index_folder", "f2");
        return wire;
    }

    std::shared_ptr<ServerDocument> first;
    std::shared_ptr<ServerDocument> second;
    std::shared_ptr<ServerNode> folder;
    std::shared_ptr<ServerNode> folder2;
};

TEST_F(ChangeHandlers, ACommittedCanvasNameRenamesItsDocumentAndAFolderNameItsFolder)
{
    NodeSyncWire wire = withSiblings(30);
    // Both names are taken by the other kind: c1 becomes "F1" like folder f1, and folder f2
    // becomes "Other" like document cv-2.
    wire.attribute(40, 5, "canvas-name", NodeSyncWire::text(QStringLiteral("F1")))
        .attribute(41, 9, "folder-name", NodeSyncWire::text(QStringLiteral("Other")));
    const auto response = commit(30, wire);
    ASSERT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    // A canvas and a folder may share a name; folder and canvas names are kept apart.
    EXPECT_EQ(first->name(), QStringLiteral("F1"));
    EXPECT_EQ(folder2->stringAttribute("folder-name"), QStringLiteral("Other"));
    // The read ids the client picked for the new attributes now lead to the server's own attribute
    // objects.
    EXPECT_EQ(callerLink->attributeIds().findObjectByReadId(40), canvas->childAttribute("canvas-name"));
    EXPECT_EQ(callerLink->attributeIds().findObjectByReadId(41), folder2->childAttribute("folder-name"));
}

TEST_F(ChangeHandlers, NamesAndValuesThatBreakTheRulesRefuseTheCommit)
{
    struct Case
    {
        const char* name;
        // Adds the one offending change to a wire that already declares all the siblings.
        std::function<void(NodeSyncWire&)> actions;
        int32_t code;
        const char* text;
    };
    // One byte above the limit; the last commit of this test uses exactly 500.
    const QByteArray longName(501, 'x');
    const Case cases[] = {
        {"canvas name of a sibling in other case",
         [](NodeSyncWire& w) { w.attribute(40, 5, "canvas-name", NodeSyncWire::text(QStringLiteral("other"))); },
         Response::Duplicate, "Duplicate canvas name"},
        {"canvas name above 500 bytes",
         [&](NodeSyncWire& w) { w.attribute(40, 5, "canvas-name", NodeSyncWire::text(QString::fromUtf8(longName))); },
         Response::InvalidArgument, "Canvas name is too long"},
        {"canvas whose document the server lacks",
         [](NodeSyncWire& w) { w.attribute(40, 7, "canvas-name", NodeSyncWire::text(QStringLiteral("Any"))); },
         Response::NotFound, "Canvas not found"},
        {"link permission out of range",
         [](NodeSyncWire& w) { w.attribute(40, 5, "link-permission", NodeSyncWire::text(QStringLiteral("Owner"))); },
         Response::InvalidArgument, "Invalid value for link-permission"},
        {"folder name of a sibling in other case",
         [](NodeSyncWire& w) { w.attribute(40, 9, "folder-name", NodeSyncWire::text(QStringLiteral("f1"))); },
         Response::InvalidArgument, "Duplicate folder name"},
    };
    // Incremented before use: the five cases run as transactions 51 to 55 and the accepted commit
    // as 56, the same id going into the wire and the commit.
    uint64_t id = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire = withSiblings(++id);
        c.actions(wire);
        const auto response = commit(id, wire);
        // The value is Refused in every case; only the code and the text tell the reasons apart.
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
    }
    // Checked once after the loop, which covers all five refusals, as a name changed by one of
    // them would still show here.
    EXPECT_EQ(first->name(), QStringLiteral("Old"));
    EXPECT_EQ(folder2->stringAttribute("folder-name"), QStringLiteral("F2"));
    // Swapping two canvas names in one commit passes; so does a name of exactly 500 bytes.
    NodeSyncWire swap = withSiblings(++id);
    // c1 takes "Other" while c2 gives it up in the same commit, so duplicates are judged by the
    // names the whole commit leaves behind, not by those in force when an action is read.
    swap.attribute(40, 5, "canvas-name", NodeSyncWire::text(QStringLiteral("Other")))
        .attribute(42, 6, "canvas-name", NodeSyncWire::text(QString(500, QLatin1Char('y'))));
    EXPECT_EQ(commit(id, swap).value, static_cast<uint32_t>(Response::Success));
    EXPECT_EQ(first->name(), QStringLiteral("Other"));
    EXPECT_EQ(second->name(), QString(500, QLatin1Char('y')));
}

TEST_F(ChangeHandlers, NewCanvasesWithoutNamesGetTheFirstFreeNumberedNamesInOrder)
{
    // Takes the plain name, so numbering has to begin at (1) for na and go on to (2) for nb.
    first->setName(QStringLiteral("New canvas"));
    NodeSyncWire wire = transaction(70);
    wire.node("guid-na", 20, 2, "canvas_document", "na").node("guid-nb", 21, 2, "canvas_document", "nb");
    ASSERT_EQ(commit(70, wire).value, static_cast<uint32_t>(Response::Success));
    QStringList names;
    for (const char* name : {"na", "nb"}) {
        const auto created = home->childNode(name);
        ASSERT_NE(created, nullptr);
        // The wire gave neither node a canvas-id; the commit itself supplied one and registered a
        // document under it.
        const auto document = server->documents()->findDocumentById(created->stringAttribute("canvas-id")->toUtf8());
        ASSERT_NE(document, nullptr);
        names << document->name();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("New canvas (1)"), QStringLiteral("New canvas (2)")}));
}

} // namespace
