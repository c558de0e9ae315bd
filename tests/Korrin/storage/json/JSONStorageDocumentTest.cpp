/*
 * Checks the stored document in memory, without files: node lookup and parent links, attribute
 * kinds, vector elements, and the cached set of asset ids. The fixture gives each test a document
 * with one root node and both change flags cleared, so a flag found set was set by the test's own
 * calls. The tests read and write the document's fields directly, which lets them tell a cached
 * answer from a fresh one.
 */
#include "JSONStoreTestSupport.h"
#include "support/TraceCapture.h"

#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageDocument.h"
#include "documents/json/JSONStorageNode.h"

#include <gtest/gtest.h>

using namespace Korrin;
using namespace JSONStoreTest;

namespace {

// The name is the id, so siblings have different names as long as their ids differ. An empty
// parent makes a node without one, as for the root.
std::shared_ptr<JSONStorageNode> node(const QByteArray& id, const QByteArray& parent, const QByteArray& type = "note")
{
    auto n = std::make_shared<JSONStorageNode>();
    n->guid = id;
    n->parentId = parent;
    n->type = type;
    n->name = id;
    return n;
}

class JSONStorageDocumentTest : public ::testing::Test {
protected:
    // Type and id are set before the node types, whose setter names both in its message when there
    // are none. The flags are cleared last, because adding the root marks the document as changed.
    void SetUp() override
    {
        document.type = "json-test";
        document.id = "doc";
        document.setNodeTypes(testNodeTypes());
        document.addNode(node("root", "", "root"));
        document.setRootNodeId("root");
        clearFlags();
    }
    void clearFlags()
    {
        document.nodesChanged = false;
        document.nodeAssetsStale = false;
    }

    JSONStorageDocument document;
};

// The second argument announces a change. The mark is set by asking, not by finding: the caller
// gets null and the document counts as changed all the same.
TEST_F(JSONStorageDocumentTest, LookupForChangeMarksTheDocumentEvenForAMissingNode)
{
    EXPECT_EQ(document.findNode("absent", false), nullptr);
    EXPECT_FALSE(document.nodesChanged);
    EXPECT_EQ(document.findNode("absent", true), nullptr);
    EXPECT_TRUE(document.nodesChanged);
    EXPECT_TRUE(document.nodeAssetsStale);
}

// The parent's set of children and the child's parentId are two separate records; adding and
// removing a node updates only the parent's side.
TEST_F(JSONStorageDocumentTest, TreeLinksFollowAddAndRemove)
{
    document.addNode(node("a", "root"));
    document.addNode(node("a1", "a"));
    EXPECT_TRUE(document.nodesChanged);
    EXPECT_EQ(document.findNode("root", false)->childNodeGuids, (QSet<QByteArray>{"a"}));

    // A parent that is not there links nothing, but the node is stored and the document changed.
    clearFlags();
    document.addNode(node("lost", "nowhere"));
    EXPECT_NE(document.findNode("lost", false), nullptr);
    EXPECT_TRUE(document.nodesChanged);

    // Removing a node leaves its children, which still name it.
    EXPECT_TRUE(document.removeNode("a"));
    EXPECT_EQ(document.findNode("a", false), nullptr);
    EXPECT_TRUE(document.findNode("root", false)->childNodeGuids.isEmpty());
    EXPECT_EQ(document.findNode("a1", false)->parentId, "a");
    // A second removal finds nothing and says so by returning false.
    EXPECT_FALSE(document.removeNode("a"));

    // A node added under an existing id replaces it; the new one starts without children.
    document.addNode(node("b", "root"));
    document.addNode(node("b1", "b"));
    document.addNode(node("b", "root"));
    EXPECT_TRUE(document.findNode("b", false)->childNodeGuids.isEmpty());
    EXPECT_EQ(document.findNode("b1", false)->parentId, "b");
    // The five are root, lost, a1, b and b1: the removed a is gone, and the second b took the
    // place of the first instead of adding to the count.
    EXPECT_EQ(document.nodes().size(), 5);
}

// A name first set as a simple value refuses a vector and the other way round, and the refused
// call leaves the old value in place. Setting the same kind again overwrites.
TEST_F(JSONStorageDocumentTest, AttributeKindNeverChanges)
{
    JSONStorageNode n;
    EXPECT_TRUE(n.setAttributeSimple("text", "one"));
    EXPECT_FALSE(n.setAttributeVector("text", "abcd", 1));
    EXPECT_EQ(n.attribute("text")->asSimple()->value, "one");
    EXPECT_TRUE(n.setAttributeVector("points", "abcdefgh", 2));
    EXPECT_FALSE(n.setAttributeSimple("points", "x"));
    EXPECT_TRUE(n.setAttributeSimple("text", "two"));
    // By name, points would come before text, so text in front shows that attributes keep the
    // order in which they were first set, even after an overwrite.
    EXPECT_EQ(n.attributes.begin()->first, "text");
    EXPECT_EQ(n.attribute("text")->asSimple()->value, "two");
    EXPECT_EQ(n.attribute("missing"), nullptr);
}

// Three elements in the six bytes aabbcc make two bytes each, so erasing index 1 cuts out bytes 2
// and 3 and leaves aacc. An index equal to the size is valid for an insert, where it appends, but
// not for set or erase. In the last row one byte is shared by three elements, so there is no whole
// element to cut and both the bytes and the size stay.
TEST_F(JSONStorageDocumentTest, VectorElementsAreInsertedChangedAndErasedInPlace)
{
    const struct {
        const char* what;
        std::function<void(JSONStorageAttributeVectorContainer&)> change;
        QByteArray values;
        uint32_t size;
    } cases[] = {
        {"insert first", [](auto& v) { v.insert(0, "xx"); }, "xxaabbcc", 4},
        {"insert at end", [](auto& v) { v.insert(3, "xx"); }, "aabbccxx", 4},
        {"insert beyond end", [](auto& v) { v.insert(4, "xx"); }, "aabbcc", 3},
        {"insert empty element", [](auto& v) { v.insert(1, ""); }, "aabbcc", 3},
        {"set middle", [](auto& v) { v.set(1, "xx"); }, "aaxxcc", 3},
        {"set at size", [](auto& v) { v.set(3, "xx"); }, "aabbcc", 3},
        {"erase middle", [](auto& v) { v.erase(1); }, "aacc", 2},
        {"erase at size", [](auto& v) { v.erase(3); }, "aabbcc", 3},
        {"erase all", [](auto& v) { v.erase(0); v.erase(0); v.erase(0); }, "", 0},
        {"erase with values shorter than size", [](auto& v) { v.setValues("a", 3); v.erase(0); }, "a", 3},
    };
    for (const auto& c : cases) {
        JSONStorageAttributeVectorContainer vector;
        vector.setValues("aabbcc", 3);
        c.change(vector);
        EXPECT_EQ(vector.values, c.values) << c.what;
        EXPECT_EQ(vector.size, c.size) << c.what;
    }
}

// The same kind of value is put under three names, but only image is listed for a note, so the ids
// under gallery and text do not count. Values that are empty or too short add no id.
TEST_F(JSONStorageDocumentTest, OnlyScalarAssetAttributesAreScannedAndTheSetIsCached)
{
    const QByteArray one = QByteArray::fromHex("0a0b0c");
    const QByteArray two = QByteArray::fromHex("ffee");
    EXPECT_EQ(document.assetAttributes.value("note"), (QSet<QByteArray>{"image"}));
    EXPECT_FALSE(document.assetAttributes.contains("root"));

    auto a = node("a", "root");
    a->setAttributeSimple("image", assetValue(one));
    a->setAttributeSimple("gallery", assetValue(two));
    a->setAttributeSimple("text", assetValue(two));
    auto b = node("b", "root");
    b->setAttributeSimple("image", "\x01");  // too short to be a value
    auto c = node("c", "root");
    c->setAttributeSimple("image", "");
    for (const auto& n : {a, b, c})
        document.addNode(n);
    EXPECT_EQ(document.nodeAssets(), (QSet<QByteArray>{one}));

    // Without a change the set is not built again.
    a->attribute("image")->asSimple()->value = assetValue(two);
    EXPECT_EQ(document.nodeAssets(), (QSet<QByteArray>{one}));
    document.findNode("a", true);
    EXPECT_EQ(document.nodeAssets(), (QSet<QByteArray>{two}));
}

// Once the nodes are gone the ids can't be gathered from them any more, so the set must be up to
// date when they are dropped; the cleared stale flag keeps a later query from scanning an empty
// map. The document still counts as changed.
TEST_F(JSONStorageDocumentTest, DroppingTheNodesKeepsTheirAssetIds)
{
    auto a = node("a", "root");
    a->setAttributeSimple("image", assetValue("\x12\x34"));
    document.addNode(a);
    document.dropNodeDataFromRAM();
    EXPECT_TRUE(document.nodeMap.isEmpty());
    EXPECT_TRUE(document.rootNodeId.isEmpty());
    EXPECT_TRUE(document.nodesChanged);
    EXPECT_FALSE(document.nodeAssetsStale);
    EXPECT_EQ(document.nodeAssets(), (QSet<QByteArray>{"\x12\x34"}));
}

// Passing null logs one line and also empties the asset attributes that the fixture's node types
// had filled.
TEST_F(JSONStorageDocumentTest, NodeTypesAreRequiredForAssets)
{
    TestSupport::TraceCapture trace;
    document.setNodeTypes(nullptr);
    EXPECT_EQ(trace.count("JSONStorageDocument::setNodeTypes # No node type definitions for document type "
                          "\"json-test\" (document doc)"),
              1)
        << trace.text().constData();
    EXPECT_TRUE(document.assetAttributes.isEmpty());
}

} // namespace
