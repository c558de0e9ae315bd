/*
 * Checks the PostgreSQL document store against a real database: a tree that was stored, changed,
 * partly deleted or saved again must read back equal to the model. The fixture stores a small
 * document before each test; a test changes it, drains the store so that the queued writes reach
 * the tables, and then looks at rows with SQL or reloads the document. Trees are compared as text
 * that lists nodes with their attributes, which makes a difference readable. Failures that the
 * store logs are seen through a trace capture or through the count that a flush returns.
 */
#include "StoreFixture.h"
#include "core/DocumentState.h"

#include "support/TraceCapture.h"
#include "support/ValueBytes.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace Korrin;
namespace Id = Brisko::ValueTypeId;

namespace {

// Packs values into the bytes they have in memory, one after the other, with no padding between
// them. The argument's type sets the width, which is why callers cast: raw(int32_t(-7)) gives 4
// bytes and raw(1.0f / 3.0f, -2.5e7f) gives 8.
template <typename... T>
QByteArray raw(T... values)
{
    QByteArray bytes;
    (bytes.append(reinterpret_cast<const char*>(&values), int(sizeof(values))), ...);
    return bytes;
}

using TestSupport::textBytes;

// Every node of the tree, one line each, in a fixed order: id, type, name, parent, attributes.
void describe(const ServerNode& node, std::ostringstream& out)
{
    const std::shared_ptr<ServerNode> parent = node.parent();
    out << node.guid.toStdString() << " " << node.type.toStdString() << " '" << node.name.toStdString() << "' under "
        << (parent ? parent->guid.toStdString() : std::string("-"));
    // Gathered in a sorted map first, so the text does not depend on the order in which the node
    // keeps its attributes.
    std::map<QByteArray, std::string> attributes;
    for (const auto& [name, attribute] : node.attributes()) {
        std::string value;
        if (ServerAttributeSimple* simple = attribute->asSimpleAttribute())
            value = simple->serializedValue().toHex().toStdString();
        else if (ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute())
            value = std::to_string(vector->count()) + "x" + vector->elements().toHex().toStdString();
        // The type id is part of the text, so equal bytes under different types still differ. A
        // vector also shows its element count before the bytes; an attribute that is neither
        // simple nor a vector shows an empty value.
        attributes[name] = std::to_string(attribute->typeId()) + ":" + value;
    }
    for (const auto& [name, value] : attributes)
        out << " " << name.toStdString() << "=" << value;
    out << "\n";
    for (const auto& [name, child] : node.children())
        describe(*child, out);
}

std::string describe(const std::shared_ptr<ServerNode>& root)
{
    std::ostringstream out;
    // A missing root gives empty text, which differs from the text of any tree, as a node writes
    // at least its own line.
    if (root)
        describe(*root, out);
    return out.str();
}

// SetUp leaves three stored rows, r with the children a and b, and drains the store, so a test can
// change the model and then compare a reload with root.
class DocumentStoragePSQLTest : public StoreFixture {
protected:
    // A stored document whose root holds one attribute of each simple kind, with two children.
    void SetUp() override
    {
        StoreFixture::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here before the store is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        document = newDocument("doc-a");
        root = node(document, "r");
        root->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "label",
                                                                        textBytes("it's \"quoted\"; DROP TABLE x"),
                                                                        Id::Text),
                                false);
        root->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "count", raw(int32_t(-7)), Id::Int32),
                                false);
        root->addChildAttribute(
            std::make_shared<ServerAttributeSimple>(document.get(), "ratio", raw(0.1f), Id::Float), false);
        root->addChildAttribute(
            std::make_shared<ServerAttributeSimple>(document.get(), "enabled", raw(uint32_t(1)), Id::Bool), false);
        root->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "position",
                                                                        raw(1.0f / 3.0f, -2.5e7f), Id::Vector2f),
                                false);
        root->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "picture",
                                                                        textBytes(QString(64, QLatin1Char('a'))), Id::Asset),
                                false);
        a = node(document, "a", "test_child_node");
        // Eight floats make two colors of four floats each, which is the element count passed next
        // to them.
        a->addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(
                                 document.get(), "colors", raw(0.1f, 0.2f, 0.3f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f), 2,
                                 Id::vectorOf(Id::ColorPMA)),
                             false);
        b = node(document, "b");
        root->addChildNode(a, false);
        root->addChildNode(b, false);
        document->setRootNode(root);
        document->setStored(true);
        // Read before the document is added, so the first test can see that adding it counted
        // exactly once.
        additionsBefore = store->serverDocumentAdditionCount();
        document->addToStorage(store);
        drain();
    }

    uint32_t additionsBefore = 0;
    std::shared_ptr<ServerDocument> document;
    std::shared_ptr<ServerNode> root;
    std::shared_ptr<ServerNode> a;
    std::shared_ptr<ServerNode> b;
};

TEST_F(DocumentStoragePSQLTest, StoredDocumentReloadsEqualNodeByNode)
{
    EXPECT_EQ(store->serverDocumentAdditionCount(), additionsBefore + 1);
    const uint32_t loads = store->serverDocumentLoadsFromStorageCount();
    const std::shared_ptr<ServerDocument> loaded = reload("doc-a");
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(describe(loaded->rootNode()), describe(root));
    EXPECT_EQ(store->serverDocumentLoadsFromStorageCount(), loads + 1);
    // The composite and text values are stored in the columns' own forms.
    EXPECT_EQ(column("SELECT label FROM test_nodes WHERE id = 'r'"), QStringList{"it's \"quoted\"; DROP TABLE x"});
    // The database prints a float with the fewest digits that read back to the same value: 1/3
    // becomes 0.33333334.
    EXPECT_EQ(column("SELECT position::text FROM test_nodes WHERE id = 'r'"),
              QStringList{"(0.33333334,-2.5e+07)"});
    EXPECT_EQ(column("SELECT colors::text FROM test_child_nodes WHERE id = 'a'"),
              QStringList{"{\"(0.1,0.2,0.3,1)\",\"(1,0,0,0.5)\"}"});
}

TEST_F(DocumentStoragePSQLTest, ChangesThroughTheModelReloadEqual)
{
    document->setStorage(store);
    // Simple values, vector elements inserted, changed and erased, a move and a new subtree.
    auto count = std::dynamic_pointer_cast<ServerAttributeSimple>(root->childAttribute("count"));
    ASSERT_TRUE(count->setSerializedValue(raw(int32_t(123456)), 0xFFFFFFFF));
    auto colors = std::dynamic_pointer_cast<ServerAttributeVectorContainer>(a->childAttribute("colors"));
    // From [c0, c1], inserting green at 1 gives [c0, green, c1]; gray at 0 gives [gray, c0, green,
    // c1]; the change at 3 replaces c1, and the erase at 1 removes c0. Three elements remain:
    // gray, green and the changed one. An index thus refers to the vector as the earlier steps
    // left it.
    ASSERT_TRUE(colors->elementInsert(1, raw(0.0f, 1.0f, 0.0f, 1.0f), 0xFFFFFFFF));
    ASSERT_TRUE(colors->elementInsert(0, raw(0.25f, 0.25f, 0.25f, 0.25f), 0xFFFFFFFF));
    ASSERT_TRUE(colors->elementChange(3, raw(9.0f, 8.0f, 7.0f, 6.0f), 0xFFFFFFFF));
    ASSERT_TRUE(colors->elementErase(1, 0xFFFFFFFF));
    auto c = node(document, "c");
    // c1 is attached before c joins the tree, so the single call that adds c has to store both
    // rows.
    c->addChildNode(node(document, "c1", "test_child_node"), false);
    b->addChildNode(c, true);
    a->changeParentNode(b);
    b->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "label", textBytes("late"), Id::Text),
                         true);
    drain();

    EXPECT_EQ(colors->count(), 3u);
    const std::shared_ptr<ServerDocument> loaded = reload("doc-a");
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(describe(loaded->rootNode()), describe(root));
}

TEST_F(DocumentStoragePSQLTest, DeletingANodeRemovesItsStoredSubtree)
{
    document->setStorage(store);
    auto c = node(document, "c");
    c->addChildNode(node(document, "c1"), false);
    b->addChildNode(c, true);
    drain();
    ASSERT_EQ(column("SELECT count(*) FROM nodes WHERE document_id = 'doc-a'"), QStringList{"5"});

    // The node is taken out of the tree first and then reported as deleted; the local c keeps it
    // alive between the two calls.
    b->removeChildNode(c->name);
    document->nodeDeleted(c);
    drain();
    EXPECT_EQ(column("SELECT id FROM nodes WHERE document_id = 'doc-a' ORDER BY id"), (QStringList{"a", "b", "r"}));
    EXPECT_EQ(describe(reload("doc-a")->rootNode()), describe(root));
}

TEST_F(DocumentStoragePSQLTest, OnlyDefinedAttributesReachTheTables)
{
    // A name that is no column of the type, even one that is SQL text, is not written.
    TestSupport::TraceCapture trace;
    auto odd = std::make_shared<ServerAttributeSimple>(document.get(), "label\" = 'x'; --", textBytes("x"), Id::Text);
    document->setStorage(store);
    b->addChildAttribute(odd, true);
    auto extra = node(document, "d");
    // An attribute the type does not define costs only itself: the row of d is still written, and
    // the trace names what was left out.
    extra->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "nothing", raw(int32_t(1)), Id::Int32),
                             false);
    b->addChildNode(extra, true);
    drain();
    EXPECT_EQ(column("SELECT count(*) FROM nodes WHERE id = 'd'"), QStringList{"1"});
    // Had the odd name reached the statement as text, the label could hold x; null shows that
    // nothing was written for it.
    EXPECT_EQ(column("SELECT label FROM test_nodes WHERE id = 'b'"), QStringList{"<null>"});
    EXPECT_NE(trace.text().indexOf("has no attribute \"nothing\""), -1);
}

TEST_F(DocumentStoragePSQLTest, NodeOfAnUnknownTypeIsLeftOutWithItsSubtree)
{
    TestSupport::TraceCapture trace;
    document->setStorage(store);
    auto stranger = node(document, "s", "no_such_type");
    stranger->addChildNode(node(document, "s1"), false);
    b->addChildNode(stranger, true);
    drain();
    EXPECT_EQ(column("SELECT count(*) FROM nodes WHERE id IN ('s', 's1')"), QStringList{"0"});
    EXPECT_NE(trace.text().indexOf("Nodetype \"no_such_type\" does not exist"), -1);
}

TEST_F(DocumentStoragePSQLTest, RecordsAndPasswordsAreStored)
{
    document->setName(QStringLiteral("Renamed 'doc'"));
    store->saveDocumentName(document);
    document->setDocumentState(Archived);
    store->updateDocumentState(document);
    document->passwords().password(AccessPassword).set("bcrypt", "$2a$12$salt", "hash-a");
    store->saveDocumentPassword(document, AccessPassword);
    // The first save may still be queued at this point. The rows must nevertheless read change and
    // then clear, so a save has to take the password as it is at the call.
    document->passwords().password(AccessPassword).clear();
    store->saveDocumentPassword(document, AccessPassword);
    drain();
    EXPECT_EQ(column("SELECT name || '|' || state FROM documents WHERE id = 'doc-a'"),
              QStringList{"Renamed 'doc'|archived"});
    EXPECT_EQ(column("SELECT change_type FROM document_password_changes WHERE document_id = 'doc-a' ORDER BY time"),
              (QStringList{"change", "clear"}));

    store->deleteDocument(document);
    drain();
    EXPECT_EQ(column("SELECT (SELECT count(*) FROM documents) + (SELECT count(*) FROM nodes) + "
                     "(SELECT count(*) FROM document_passwords)"),
              QStringList{"0"});
}

TEST_F(DocumentStoragePSQLTest, ReferencedAssetsAndDocumentsWithAsset)
{
    const QByteArray hash(32, '\xaa');
    // The empty hash is dropped and the repeated one stored once, so four entries give two rows.
    store->persistReferencedAssets("doc-a", {"ff", "", "ff", "ee"});
    drain();
    EXPECT_EQ(column("SELECT asset_hash FROM document_referenced_assets ORDER BY asset_hash"), (QStringList{"ee", "ff"}));
    // The list stored above holds only ee and ff, so the document is found by its picture
    // attribute, whose 64 letters a are the hex text of these 32 bytes.
    EXPECT_EQ(store->documentsWithAsset(hash).get(), QList<QByteArray>{"doc-a"});
    EXPECT_EQ(store->documentsWithAsset(QByteArray(32, '\x01')).get(), QList<QByteArray>());
}

TEST_F(DocumentStoragePSQLTest, SaveRewritesTheTreeInOneTransaction)
{
    // Detached from the store, so the two changes below stay in the model and only the save can
    // bring them to the tables.
    document->setStorage(nullptr);
    b->addChildNode(node(document, "new"), false);
    root->removeChildNode(a->name);
    store->saveDocumentToStorage(document);
    drain();
    EXPECT_EQ(column("SELECT id FROM nodes WHERE document_id = 'doc-a' ORDER BY id"), (QStringList{"b", "new", "r"}));
    EXPECT_EQ(describe(reload("doc-a")->rootNode()), describe(root));
}

// A save asked for while the document loads (a restore followed at once by a change of mode) is done
// once, when the load ends, with the loaded tree: the rewrite drops a stored row that the tree leaves
// out, and the tree is there after a restart.
TEST_F(DocumentStoragePSQLTest, ASaveAskedWhileTheDocumentLoadsIsDoneWhenTheLoadEnds)
{
    // The row has no host, so it does not hang below r and stays out of the loaded tree.
    ASSERT_TRUE(exec("INSERT INTO test_nodes (id, name, type, document_id, host_node_id) VALUES "
                     "('o', 'o', 'test_node', 'doc-a', NULL)"));
    TestSupport::TraceCapture trace;
    auto loading = newDocument("doc-a");
    loading->setStorage(store);
    store->loadDocumentFromStorage(loading);
    // The load can only end in a task that this thread runs, so both saves below are sure to be
    // asked while it is still going.
    ASSERT_TRUE(loading->isLoading());
    const uint32_t insertsBefore = store->serverNodeAdditionCount();
    store->saveDocumentToStorage(loading);
    store->saveDocumentToStorage(loading);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        mainThread->run();
        return !loading->isLoading();
    }));
    EXPECT_EQ(store->flushWrites().get(), 0);
    // One rewrite inserts a, b and r; a rewrite for each of the two requests would give 6.
    EXPECT_EQ(store->serverNodeAdditionCount() - insertsBefore, 3u);
    EXPECT_EQ(trace.count("Cannot load and save"), 0) << trace.text().constData();
    EXPECT_EQ(column("SELECT id FROM nodes WHERE document_id = 'doc-a' ORDER BY id"), (QStringList{"a", "b", "r"}));
    restart();
    EXPECT_EQ(describe(reload("doc-a")->rootNode()), describe(root));
}

TEST_F(DocumentStoragePSQLTest, FailedSaveKeepsTheStoredDocument)
{
    TestSupport::TraceCapture trace;
    const std::string before = describe(root);
    // A second row with the root's id breaks the node table's unique id index.
    auto twin = node(document, "r");
    // The id stays r, but the name differs so that the node can be removed by name later on.
    twin->name = "twin";
    b->addChildNode(twin, false);
    // Starts from a count of 0, so the failure reported below belongs to the rewrite alone.
    EXPECT_EQ(store->flushWrites().get(), 0);
    store->saveDocumentToStorage(document);
    drain();
    EXPECT_NE(trace.text().indexOf("Rewriting document doc-a failed"), -1);
    // The flush after the failed rewrite reports it; the next one, after a stored rewrite, reports nothing.
    EXPECT_EQ(store->flushWrites().get(), 1);
    b->removeChildNode("twin");
    store->saveDocumentToStorage(document);
    EXPECT_EQ(store->flushWrites().get(), 0);
    EXPECT_EQ(describe(reload("doc-a")->rootNode()), before);
}

} // namespace

namespace {

// Values one column gives node after node: repeated, of one size but differing, growing past the few
// bytes an attribute keeps in itself and back, empty text.
struct ColumnRun {
    const char* label;
    QList<QByteArray> texts;
};

} // namespace

// Many nodes of the type, some named by their id and some under a second host, each reload with its own
// values whatever the values before it in the same column were.
TEST_F(DocumentStoragePSQLTest, ValuesOfOneColumnReloadNodeByNodeWhateverCameBefore)
{
    const QList<ColumnRun> runs{
        {"repeated", {"same", "same", "same", "same", "same", "same"}},
        {"one size", {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "aaaa", "gggg"}},
        {"growing and back", {"a", "ab", "abcdefgh", "abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz0123456789", "abc", "abcd",
                              "abcdefghijklmnopqrstuvwxyz0123456789", "qrstuvwxyz0123456789abcdefghijklmnop"}},
        {"empty among them", {"", "x", "", "xy", "", "", "longer than eight bytes", ""}},
        {"five alike then others", {"k", "k", "k", "k", "k", "l", "m", "n", "o", "k"}},
        {"long ones of one size four values apart",
         {"a value longer than eight bytes #1", "p", "pq", "pqr", "a value longer than eight bytes #2", "pqrs",
          "pqrst", "pqrstu", "a value longer than eight bytes #3"}},
    };
    document->setStorage(store);
    // Even numbered nodes go under b and odd ones under host2, so nodes made one after the other
    // have different hosts.
    auto second = node(document, "host2");
    b->addChildNode(second, true);
    // Keeps counting across the runs, so the fifty nodes get the ids n0 to n49 and no id repeats.
    int made = 0;
    for (const ColumnRun& run : runs) {
        for (int i = 0; i < run.texts.size(); ++i, ++made) {
            const QByteArray id = "n" + QByteArray::number(made);
            auto n = node(document, id);
            if (made % 3 == 0)
                n->name = id;
            n->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "label",
                                                                         textBytes(QString::fromUtf8(run.texts[i])), Id::Text),
                                 false);
            // The count varies with the text's length and with odd and even positions: "bbbb" at i
            // = 1 gives 4001 and "cccc" at i = 2 gives 4000. The number column therefore changes
            // even where the text repeats.
            n->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "count",
                                                                         raw(int32_t(run.texts[i].size() * 1000 + i % 2)),
                                                                         Id::Int32),
                                 false);
            (made % 2 == 0 ? b : second)->addChildNode(n, true);
        }
    }
    drain();
    const std::shared_ptr<ServerDocument> loaded = reload("doc-a");
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(describe(loaded->rootNode()), describe(root));
}
