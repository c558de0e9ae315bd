// The index of a canvas's nodes by element id that the read view and the note editor share: after every kind
// of change of the server's tree it names the nodes a walk of the whole tree names, and a caller with no model
// reads and changes one widget as a caller with its own model does.
#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/CanvasNodeIndex.h"
#include "Calloway/registry/ModelRegistry.h"

#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QScopeGuard>

#include <functional>
#include <string>
#include <vector>

namespace CanvasModelTest {

namespace {

class CanvasNodeIndexTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        reader = server->createAccount(QStringLiteral("index-reader@example.org"), true);
        owner = server->createAccount(QStringLiteral("index-owner@example.org"), true);
    }


    // A note node with a text, not yet in the tree.
    std::shared_ptr<Korrin::ServerNode> noteNode(const QString& text, const QByteArray& name = {})
    {
        auto node = std::make_shared<Korrin::ServerNode>(canvas.get());
        node->guid = Korrin::generateUuid();
        node->name = name.isEmpty() ? node->guid : name;
        node->type = "brevia_note";
        node->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", text), false);
        return node;
    }

    void add(const std::shared_ptr<Korrin::ServerNode>& parent, const std::shared_ptr<Korrin::ServerNode>& node)
    {
        canvas->runOnBehalfOf(nullptr, [&] { parent->addChildNode(node, true); });
    }

    // The caller's answer from its own model.
    TestSupport::HttpTestResponse ownRead(const QString& token, const std::string& path)
    {
        Calloway::ModelRegistry::setSharingReads(false);
        const auto own = as(token, path);
        Calloway::ModelRegistry::setSharingReads(true);
        return own;
    }

    // Every id the index is asked for names what a walk of the whole tree names.
    void expectAsTheWalk(Calloway::CanvasNodeIndex& index, const std::vector<QString>& ids)
    {
        for (const QString& id : ids) {
            SCOPED_TRACE(id.toStdString());
            EXPECT_EQ(index.nodesNamed(id), Calloway::CanvasNodeIndex::walkNamed(*canvas->rootNode(), id));
        }
    }

    TestSupport::CallowayTestServer::Account reader;
    TestSupport::CallowayTestServer::Account owner;
};

} // namespace

TEST_F(CanvasNodeIndexTest, NamesWhatAWalkOfTheTreeNamesAfterEveryKindOfChange)
{
    Calloway::CanvasNodeIndex index(canvas);
    const auto folder = noteNode(QStringLiteral("Outer"));
    add(canvas->rootNode(), folder);
    const auto inner = noteNode(QStringLiteral("Inner"));
    add(folder, inner);
    std::shared_ptr<Korrin::ServerNode> quiet;
    std::shared_ptr<Korrin::ServerNode> twin;
    std::vector<QString> ids{noteId, QString::fromUtf8(folder->name), QString::fromUtf8(inner->name),
                             QStringLiteral("nobody"), QString()};
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"nothing yet", [] {}},
        {"a node added", [&] {
             const auto added = noteNode(QStringLiteral("Added"));
             add(canvas->rootNode(), added);
             ids.push_back(QString::fromUtf8(added->name));
         }},
        {"a node moved to another parent", [&] {
             canvas->runOnBehalfOf(nullptr, [&] { inner->changeParentNode(canvas->rootNode()); });
         }},
        {"a node deleted with its child", [&] {
             const auto child = noteNode(QStringLiteral("Child"));
             add(folder, child);
             ids.push_back(QString::fromUtf8(child->name));
             removeNode(folder);
         }},
        {"a node added without the tree saying so", [&] {
             quiet = noteNode(QStringLiteral("Quiet"));
             canvas->rootNode()->addChildNode(quiet, false);
             ids.push_back(QString::fromUtf8(quiet->name));
         }},
        {"a second node of an id, under another parent", [&] {
             twin = noteNode(QStringLiteral("Twin"), inner->name);
             add(quiet, twin);
         }},
        {"a node named with a zero byte and a name that is not ASCII", [&] {
             add(canvas->rootNode(), noteNode(QStringLiteral("Zero"), QByteArray("zeroed\0tail", 11)));
             add(canvas->rootNode(), noteNode(QStringLiteral("Wide"), QStringLiteral("größe").toUtf8()));
             ids.push_back(QStringLiteral("zeroed"));
             ids.push_back(QStringLiteral("größe"));
         }},
        {"a value changed", [&] { setText(QStringLiteral("Changed")); }},
        {"a node left without the tree saying so", [&] { quiet->removeChildNode(twin->name); }},
        {"a node added below the quiet one", [&] {
             const auto below = noteNode(QStringLiteral("Below"));
             add(quiet, below);
             ids.push_back(QString::fromUtf8(below->name));
         }},
        // Nothing else holds it: the index's reference to it has expired.
        {"a node freed without the tree saying so", [&] { quiet->removeChildNode(ids.back().toUtf8()); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        expectAsTheWalk(index, ids);
    }
    EXPECT_EQ(index.nodesNamed(QString::fromUtf8(inner->name)).size(), 1u);

    // A canvas unloaded and loaded again is a new tree.
    const float unload = Korrin::ServerDocument::unloadFromRAMTimeoutSeconds();
    Korrin::ServerDocument::setUnloadFromRAMTimeoutSeconds(1.0f);
    const auto restore = qScopeGuard([unload] { Korrin::ServerDocument::setUnloadFromRAMTimeoutSeconds(unload); });
    // A model's subscription that ends starts the canvas's unload time-out.
    ASSERT_EQ(ownRead(owner.token, base + "/widgets").status, 200);
    registry().unsubscribeUnusedDocuments(0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !canvas->rootNode(); }));
    EXPECT_TRUE(index.nodesNamed(noteId).empty());
    ASSERT_EQ(as(reader.token, base + "/notes/" + noteId.toStdString()).status, 200);
    ASSERT_TRUE(canvas->rootNode());
    expectAsTheWalk(index, ids);
    EXPECT_EQ(index.nodesNamed(noteId).size(), 1u);
    // One entry per node below the root, a few bytes each.
    EXPECT_EQ(int64_t(index.size()) + 1, canvas->nodeCount());
}

TEST_F(CanvasNodeIndexTest, NamesEveryNodeOfAnIdInTheTreesOrderAmongManyOthers)
{
    // Notes of other ids at several depths; the nodes of the shared ids go under them, each under another parent.
    std::vector<std::shared_ptr<Korrin::ServerNode>> parents{canvas->rootNode()};
    for (int i = 0; i < 60; ++i) {
        const auto other = noteNode(QStringLiteral("Other %1").arg(i));
        add(parents[size_t(i * 7) % parents.size()], other);
        parents.push_back(other);
    }
    const auto repeated = [](const QByteArray& name, int times) { return std::vector<QByteArray>(size_t(times), name); };
    const struct {
        const char* what;
        QString id;
        std::vector<QByteArray> names;
    } shared[] = {
        {"plain text", QStringLiteral("shared-id"), repeated("shared-id", 24)},
        {"tails after a zero byte", QStringLiteral("tailed"),
         {QByteArray("tailed\0b", 8), "tailed", QByteArray("tailed\0a", 8), QByteArray("tailed\0", 7),
          QByteArray("tailed\0b", 8), "tailed"}},
        {"text that is not ASCII", QStringLiteral("größe"), repeated(QStringLiteral("größe").toUtf8(), 8)},
        // Bytes that are no UTF-8 read as the replacement character, whatever they were.
        {"bytes that are no UTF-8", QString(QChar::ReplacementCharacter),
         {"\xff", "\xfe", QByteArray("\xff\0\xfe", 3), "\xfe", "\xff", "\x80"}},
    };
    int next = 0;
    for (const auto& c : shared) {
        for (const QByteArray& name : c.names) {
            // 13 steps apart among 61 parents: a name that repeats never meets a parent twice.
            next = (next + 13) % int(parents.size());
            const auto node = noteNode(QStringLiteral("Shared"), name);
            // Added without the tree saying so, as the store would refuse names that are no UTF-8.
            parents[size_t(next)]->addChildNode(node, false);
        }
    }
    Calloway::CanvasNodeIndex index(canvas);
    for (const auto& c : shared) {
        SCOPED_TRACE(c.what);
        const auto named = index.nodesNamed(c.id);
        EXPECT_EQ(named.size(), c.names.size());
        EXPECT_EQ(named, Calloway::CanvasNodeIndex::walkNamed(*canvas->rootNode(), c.id));
    }
}

TEST_F(CanvasNodeIndexTest, ACallerWithNoModelReadsAndChangesOneWidgetAsACallerWithItsOwnModelAcrossTreeChanges)
{
    ASSERT_EQ(ownRead(owner.token, base + "/widgets").status, 200);
    ASSERT_EQ(as(reader.token, base + "/widgets").status, 200);
    const size_t models = registry().modelCount();
    // The same bytes to a caller with no model, read through the index, and to the owner's own model.
    const auto expectAlike = [&](const std::string& id) {
        SCOPED_TRACE(id);
        const std::string path = base + "/notes/" + id;
        const auto shared = as(reader.token, path);
        ASSERT_TRUE(TestSupport::waitFor([&] { return ownRead(owner.token, path).body == shared.body; }))
            << shared.body.constData() << "\n" << ownRead(owner.token, path).body.constData();
        EXPECT_EQ(registry().modelCount(), models);
    };
    expectAlike(noteId.toStdString());
    const auto added = noteNode(QStringLiteral("Added"));
    add(canvas->rootNode(), added);
    expectAlike(added->name.toStdString());
    const auto patched = server->requestAs(reader.token, "PATCH", base + "/notes/" + added->name.toStdString(),
                                           QByteArray(R"({"text":"Changed by the reader","title":"Indexed"})"));
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    EXPECT_EQ(registry().modelCount(), models);
    expectAlike(added->name.toStdString());
    removeNode(added);
    // The reader may be served by the owner's model, whose copy hears of the removal a moment later.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return as(reader.token, base + "/notes/" + added->name.toStdString()).status == 404; }));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return ownRead(owner.token, base + "/notes/" + added->name.toStdString()).status == 404; }));
}

} // namespace CanvasModelTest
