/*
 * Converts a live document into its stored JSON form and back, and checks that the trees match.
 * The fixture builds one live tree that the round-trip, damage and snapshot tests share.
 * throughTexts() writes a stored document as metadata and node text and loads it again, and
 * describeTree() turns a tree into lines, one per node and one per attribute, which the tests
 * compare. Damage cases change the stored nodes before the live tree is rebuilt, while snapshot
 * cases change the compressed texts before an import.
 */
#include "JSONStoreTestSupport.h"
#include "core/DocumentState.h"
#include "support/TraceCapture.h"

#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageDocument.h"
#include "documents/json/JSONStorageNode.h"

#include "brisko/TypeRegistry.h"
#include "ferrow/TemporaryDir.h"
#include "brisko/ValueTypeId.h"
#include "documents/DocumentJSON.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentTypes.h"
#include "documents/ServerNode.h"

#include <QBuffer>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Korrin;
using namespace JSONStoreTest;

namespace {

// Appends the raw bytes of each float in the machine's own byte order, four per value on the usual
// platforms: three floats give 12 bytes, which fits an element count of 3.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

class JSONStorageDocumentConvertTest : public ::testing::Test {
protected:
    // The tree is built here and not in SetUp(), so a derived fixture can override SetUp() without
    // calling the base and still find live ready.
    JSONStorageDocumentConvertTest()
    {
        live = newLiveDocument();
        live->setId("5d2c8e41-7a3f-4b6e-9c10-8e4f2a6d1b77");
        live->setName(QStringLiteral("Plans"));
        live->setDocumentType("json-test");
        live->setVersion(0);
        live->setDocumentState(DisabledAutosave);
        live->passwords().main.set("bcrypt", "salt", "hash");
        live->setSize(4096);
        live->setCreatedTimestamp(Ferrow::TimeStamp::fromSecondsI(1'700'000'000));
        live->setModifiedTimestamp(Ferrow::TimeStamp::fromSecondsI(1'700'000'100));

        // Node types and attribute names must be ones testNodeTypes() defines, because the way
        // back drops a node of an unknown type or with an undefined attribute. The fixed guids let
        // tests find the stored nodes later.
        auto root = node(*live, "root-guid", "root", "root");
        root->addChildAttribute(simple(*live, "title", Brisko::ValueTypeId::Text, textValue("Title")), false);
        auto note = node(*live, "note-guid", "note", "n1");
        note->addChildAttribute(simple(*live, "text", Brisko::ValueTypeId::Text, textValue("Hello")), false);
        note->addChildAttribute(simple(*live, "image", Brisko::ValueTypeId::Asset, assetValue("\xab\xcd\x01")), false);
        note->addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(live.get(), "points", floats({1.5f, -2, 3}), 3,
                                                                                 Brisko::ValueTypeId::Float | 0x1000000),
                                false);
        // Has an image that names no asset and a vector of zero elements. Both are values that
        // happen to be empty, and they must survive the round trip.
        auto empty = node(*live, "empty-guid", "note", "n2");
        empty->addChildAttribute(simple(*live, "image", Brisko::ValueTypeId::Asset, assetValue("")), false);
        empty->addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(live.get(), "points", QByteArray(), 0,
                                                                                  Brisko::ValueTypeId::Float | 0x1000000),
                                 false);
        // Adds a second level, so parent links and the loss of a whole subtree can be tested.
        auto group = node(*live, "group-guid", "group", "g");
        group->addChildAttribute(simple(*live, "label", Brisko::ValueTypeId::Text, textValue("")), false);
        group->addChildNode(node(*live, "inner-guid", "note", "inner"), false);
        root->addChildNode(note, false);
        root->addChildNode(empty, false);
        root->addChildNode(group, false);
        live->setRootNode(root);
    }

    // Each call gives a separate document without a root node, but with the same registry and node
    // types, so a tree rebuilt in it can be compared with the one in live.
    std::shared_ptr<ServerDocument> newLiveDocument()
    {
        auto document = ServerDocument::create(registry, nullptr);
        document->setNodeTypes(testNodeTypes());
        return document;
    }

    // The node knows its document but is not yet part of the tree; the caller attaches it with
    // addChildNode() or setRootNode().
    static std::shared_ptr<ServerNode> node(ServerDocument& document, const QByteArray& guid, const QByteArray& type,
                                            const QByteArray& name)
    {
        auto n = std::make_shared<ServerNode>(&document);
        n->guid = guid;
        n->type = type;
        n->name = name;
        return n;
    }

    // Takes the type id before the value, the reverse of the constructor it calls.
    static std::shared_ptr<ServerAttributeSimple> simple(ServerDocument& document, const QByteArray& name, uint32_t typeId,
                                                         const QByteArray& value)
    {
        return std::make_shared<ServerAttributeSimple>(&document, name, value, typeId);
    }

    // The stored document written as the two texts and read back, as a store would.
    static std::shared_ptr<JSONStorageDocument> throughTexts(const JSONStorageDocument& stored)
    {
        // QBuffer accepts writes only once it is open; the text is taken from data() afterwards.
        // The checks below are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        QBuffer nodes;
        nodes.open(QIODevice::WriteOnly);
        stored.nodesJSON(nodes);
        auto loaded = std::make_shared<JSONStorageDocument>();
        EXPECT_TRUE(loaded->loadMetadataFromJSON(stored.metadataJSON(), true));
        loaded->setNodeTypes(testNodeTypes());
        EXPECT_TRUE(loaded->loadNodedataFromJSON(QJsonDocument::fromJson(nodes.data()).object()));
        return loaded;
    }

    // Declared before live and so destroyed after it: the registry outlasts the document created
    // with it.
    Brisko::TypeRegistry registry;
    std::shared_ptr<ServerDocument> live;
};

TEST_F(JSONStorageDocumentConvertTest, LiveDocumentThroughTheTextsComesBackEqualNodeByNode)
{
    // Filled by createJSONDocument() as a second result beside the stored document.
    QSet<QByteArray> assets;
    const auto stored = JSONStorageDocument::createJSONDocument(*live, assets);
    // Only the asset attribute that names an asset is collected.
    EXPECT_EQ(assets, QSet<QByteArray>{QByteArray("\xab\xcd\x01")});
    EXPECT_EQ(stored->rootNodeId, "root-guid");
    EXPECT_TRUE(stored->nodesChanged);
    // Checks both directions at once: the root has no parent id, and every other node has one.
    for (const auto& n : stored->nodes())
        EXPECT_EQ(n->parentId.isEmpty(), n->guid == "root-guid") << n->guid.constData();
    EXPECT_EQ(stored->nodeMap.value("inner-guid")->parentId, "group-guid");

    const auto reread = throughTexts(*stored);
    auto copy = newLiveDocument();
    // Metadata and nodes travel separately: this call copies the name, state, password, size and
    // timestamps, while toServerNode() builds only the tree.
    reread->copyMetadataToServerDocument(*copy);
    const std::shared_ptr<ServerNode> root = reread->toServerNode(copy.get(), false);
    ASSERT_TRUE(root);
    EXPECT_EQ(describeTree(root), describeTree(live->rootNode()));
    // Five nodes and seven attributes. The fixed count also keeps two empty descriptions from
    // passing as equal.
    EXPECT_EQ(describeTree(root).size(), 12);
    // Built silently: attached to the new document, with parent links.
    EXPECT_EQ(root->document(), copy);
    EXPECT_EQ(root->childNode("g")->childNode("inner")->parent(), root->childNode("g"));

    EXPECT_EQ(copy->id(), live->id());
    EXPECT_EQ(copy->name(), live->name());
    EXPECT_EQ(copy->documentType(), live->documentType());
    EXPECT_EQ(copy->documentState(), DisabledAutosave);
    EXPECT_EQ(copy->passwords().main.hash(), "hash");
    EXPECT_EQ(copy->size(), 4096u);
    EXPECT_EQ(copy->createdTimestamp().raw(), live->createdTimestamp().raw());
    EXPECT_EQ(copy->modifiedTimestamp().raw(), live->modifiedTimestamp().raw());
}

TEST_F(JSONStorageDocumentConvertTest, RecreatedGuidsAreNewAndUnique)
{
    QSet<QByteArray> assets;
    const auto stored = throughTexts(*JSONStorageDocument::createJSONDocument(*live, assets));
    auto copy = newLiveDocument();
    // The second argument asks for new guids instead of the stored ones.
    const auto root = stored->toServerNode(copy.get(), true);
    ASSERT_TRUE(root);
    // A set merges duplicates, so a size of 5 for the five nodes means that all guids differ.
    // Attribute lines do not split into three parts and are skipped.
    QSet<QByteArray> guids;
    for (const QByteArray& line : describeTree(root))
        if (line.split(' ').size() == 3) // node lines: path, type, guid
            guids.insert(line.split(' ').value(2));
    EXPECT_EQ(guids.size(), 5) << describeTree(root).join("\n").toStdString();
    EXPECT_FALSE(guids.contains("root-guid"));
    EXPECT_FALSE(guids.contains("inner-guid"));
}

TEST_F(JSONStorageDocumentConvertTest, ValuesKeptOnlyInRamAndAttributesWithoutValueAreLeftOut)
{
    auto secret = simple(*live, "text", Brisko::ValueTypeId::Text, textValue("initial secret"));
    // The attribute has a value, but as it is not persistent it must not reach the stored form.
    secret->setPersistent(false);
    live->rootNode()->childNode("g")->childNode("inner")->addChildAttribute(secret, false);
    // Built without any value, unlike the image attribute of the same node, which has a value that
    // names no asset. Only the one without a value is left out.
    live->rootNode()->childNode("n2")->addChildAttribute(
        std::make_shared<ServerAttributeSimple>(live.get(), "text", Brisko::ValueTypeId::Text), false);

    QSet<QByteArray> assets;
    const auto stored = JSONStorageDocument::createJSONDocument(*live, assets);
    EXPECT_FALSE(stored->nodeMap.value("inner-guid")->attribute("text"));
    EXPECT_FALSE(stored->nodeMap.value("empty-guid")->attribute("text"));
    EXPECT_TRUE(stored->nodeMap.value("empty-guid")->attribute("image"));
}

// Stored documents that do not fit their node types lose only the part that does not fit.
struct DamageCase {
    // Becomes the test name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // A plain function pointer, so only lambdas without captures fit.
    void (*damage)(JSONStorageDocument&);
    QList<QByteArray> missing; // paths of the intact tree ("root/g", "root/n1.text") absent after the damage
    const char* message;
};

// The cases use the result without a null check, so the id must be a guid from the fixture's tree.
std::shared_ptr<JSONStorageNode> storedNode(JSONStorageDocument& d, const char* id)
{
    return d.nodeMap.value(id);
}

// Cuts each line at its first space, which leaves the path alone: "root/g" for a node,
// "root/n1.text" for an attribute.
QList<QByteArray> paths(const QList<QByteArray>& lines)
{
    QList<QByteArray> result;
    for (const QByteArray& line : lines)
        result.append(line.left(line.indexOf(' ')));
    return result;
}

class ConversionDamageTest : public JSONStorageDocumentConvertTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ConversionDamageTest, LeavesOutOnlyWhatDoesNotFit)
{
    QSet<QByteArray> assets;
    const auto stored = throughTexts(*JSONStorageDocument::createJSONDocument(*live, assets));
    // Damage goes in after the round trip through the texts, so what is tested is the building of
    // the live tree and not the loading.
    GetParam().damage(*stored);
    auto copy = newLiveDocument();
    TestSupport::TraceCapture trace;
    const QList<QByteArray> intact = describeTree(live->rootNode());
    const QList<QByteArray> built = describeTree(stored->toServerNode(copy.get(), false));
    QList<QByteArray> missing;
    // Collects in the order of the intact description, so a case must list its missing paths in
    // that order: children by name, g before n1 before n2.
    for (const QByteArray& line : intact)
        if (!built.contains(line))
            missing.append(line);
    EXPECT_EQ(paths(missing), GetParam().missing);
    // Catches lines that changed instead of vanishing. Losing root/n1.text gives 11 + 1 = 12, but
    // an altered line would be both built and missing, 12 + 1 = 13.
    EXPECT_EQ(built.size() + missing.size(), intact.size());
    EXPECT_EQ(trace.count(GetParam().message), 1) << trace.text().toStdString();
}

// What is lost depends on the kind of damage: an unknown type costs the node and all below it, an
// undefined attribute costs its whole node, and bytes that do not parse cost just that attribute.
// The five bytes "abcde" are no multiple of a four-byte float. Messages show the bytes in hex and
// the type id in decimal: 0x1000000 is 16777216, so 16777219 is the vector flag plus 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionDamageTest,
    ::testing::Values(
        DamageCase{"RootNamesNoNode",
                   [](JSONStorageDocument& d) { d.rootNodeId = "nowhere"; },
                   {"root", "root.title", "root/g", "root/g.label", "root/g/inner", "root/n1", "root/n1.text",
                    "root/n1.image", "root/n1.points", "root/n2", "root/n2.image", "root/n2.points"},
                   "No node with id [nowhere]"},
        DamageCase{"UnknownNodeTypeDropsItsSubtree",
                   [](JSONStorageDocument& d) { storedNode(d, "group-guid")->type = "gone"; },
                   {"root/g", "root/g.label", "root/g/inner"},
                   "copyAttributesFromJsonNodeToServerNode # No type gone"},
        DamageCase{"UndefinedAttributeDropsTheNode",
                   [](JSONStorageDocument& d) { storedNode(d, "note-guid")->setAttributeSimple("colour", "x"); },
                   {"root/n1", "root/n1.text", "root/n1.image", "root/n1.points"},
                   "copyAttributesFromJsonNodeToServerNode # No attribute type colour"},
        DamageCase{"RejectedSimpleBytesDropTheAttribute",
                   [](JSONStorageDocument& d) { storedNode(d, "note-guid")->setAttributeSimple("text", "\x01"); },
                   {"root/n1.text"},
                   "Failed to parse attribute text, value: '01', type: 35"},
        DamageCase{"VectorBytesThatAreNoWholeElementsDropTheAttribute",
                   [](JSONStorageDocument& d) { storedNode(d, "note-guid")->setAttributeVector("points", "abcde", 2); },
                   {"root/n1.points"},
                   "Failed to parse attribute points, value: '6162636465', type: 16777219"},
        DamageCase{"RootBelowItsOwnChildIsBuiltOnce",
                   [](JSONStorageDocument& d) {
                       // The parent id and the child list are both changed, which closes the loop
                       // root, group, inner, root. The second visit to the root has to be refused
                       // or the descent would not end; nothing is missing, since the first visit
                       // built everything.
                       storedNode(d, "root-guid")->parentId = "inner-guid";
                       storedNode(d, "inner-guid")->addChildNodeGuid("root-guid");
                   },
                   {},
                   "Node root-guid is its own ancestor"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(JSONStorageDocumentConvertTest, ChildrenAreBuiltInByteOrderOfTheirNames)
{
    // Long shared beginnings, names that begin other names, bytes above 0x7f, one name twice.
    const QList<QByteArray> names{"note-100000000000b", "note-1", "note-", "note-10", "note-1x", "Z",
                                  "\xc3\xa9", "note-100000000000a", "note-100000000000a0", "note-1"};
    JSONStorageDocument stored;
    stored.setNodeTypes(testNodeTypes());
    auto root = std::make_shared<JSONStorageNode>();
    root->guid = root->name = "root";
    root->type = "root";
    stored.addNode(root);
    // The guid comes from the index, so the two children named "note-1" are distinct stored nodes.
    // The root lists no child guids here; parentId alone ties the children to it.
    for (int i = 0; i < names.size(); ++i) {
        auto child = std::make_shared<JSONStorageNode>();
        child->guid = "child-" + QByteArray::number(i);
        child->name = names[i];
        child->type = "note";
        child->parentId = "root";
        stored.addNode(child);
    }
    stored.setRootNodeId("root");
    const std::shared_ptr<ServerNode> built = stored.toServerNode(newLiveDocument().get(), false);
    ASSERT_TRUE(built);
    QList<QByteArray> order;
    for (const auto& [name, child] : built->children())
        order.append(name);
    QList<QByteArray> expected = names;
    // QByteArray compares bytes as unsigned values, so "Z" comes first and "\xc3\xa9" last, and a
    // name sorts before the longer names it begins, as "note-1" does before "note-10".
    std::sort(expected.begin(), expected.end());
    // A live node holds one child per name, so the ten stored children become nine.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(order, expected);
}

TEST_F(JSONStorageDocumentConvertTest, EmptyRootIdGivesNoTree)
{
    // A new stored document has an empty root id. That is reported differently from an id that
    // names no node, which the damage cases cover.
    JSONStorageDocument stored;
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(stored.toServerNode(live.get(), false));
    EXPECT_EQ(trace.count("JSONStorageDocument::toServerNode # Empty root node id"), 1);
}

// Imports of a snapshot: the info text changed as the case says, the node text as written.
struct SnapshotCase {
    const char* name;
    // Laid over the metadata key by key: an existing key is replaced and a new one is added.
    QJsonObject infoChanges;
    bool damageNodes;
    bool loads;
    // Compared only when the import loads; for refused cases the value has no effect.
    QByteArray preview;
};

class SnapshotImportTest : public JSONStorageDocumentConvertTest, public ::testing::WithParamInterface<SnapshotCase> {
protected:
    void SetUp() override
    {
        // The definitions must be on disk before they are loaded, and both steps are fatal, since
        // an import without known types would be refused for the wrong reason.
        ASSERT_TRUE(writeTestDefinitions(definitions.path()));
        ASSERT_TRUE(types.loadDocumentTypes(definitions.path()));
    }

    Ferrow::TemporaryDir definitions;
    ServerDocumentTypes types;
};

TEST_P(SnapshotImportTest, LoadsWhatFitsTheCurrentVersion)
{
    QSet<QByteArray> assets;
    const auto stored = JSONStorageDocument::createJSONDocument(*live, assets);
    QJsonObject info = stored->metadataJSON();
    for (auto it = GetParam().infoChanges.constBegin(); it != GetParam().infoChanges.constEnd(); ++it)
        info.insert(it.key(), it.value());
    QBuffer nodes;
    nodes.open(QIODevice::WriteOnly);
    stored->nodesJSON(nodes);
    DocumentJSON snapshot;
    snapshot.info = qCompress(QJsonDocument(info).toJson());
    // The damaged text decompresses without trouble but is cut off as JSON, so the refusal has to
    // come from parsing.
    snapshot.nodes = GetParam().damageNodes ? qCompress("{\"nodes\":") : qCompress(nodes.data());

    // Starts with a marker, so the case without a preview shows that the import empties the
    // variable and does not just leave it alone.
    QByteArray preview = "untouched";
    const auto imported = JSONStorageDocument::createJSONDocument(snapshot, types, preview);
    ASSERT_EQ(bool(imported), GetParam().loads);
    // A refused import has no tree to compare, so the test ends here.
    if (!imported)
        return;
    EXPECT_EQ(preview, GetParam().preview);
    auto copy = newLiveDocument();
    EXPECT_EQ(describeTree(imported->toServerNode(copy.get(), false)), describeTree(live->rootNode()));
}

// The preview is stored as hex, so "00ff10" becomes three bytes. The expected value states its
// length because the first byte is zero and would otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotImportTest,
    ::testing::Values(SnapshotCase{"WithoutPreview", {}, false, true, ""},
                      SnapshotCase{"WithPreview", {{"preview", "00ff10"}}, false, true, QByteArray("\x00\xff\x10", 3)},
                      SnapshotCase{"TypeWithoutMigrationsAtANewerVersion", {{"version", "3"}}, false, false, ""},
                      SnapshotCase{"UnknownDocumentType", {{"type", "no-such-type"}}, false, false, ""},
                      SnapshotCase{"DamagedNodeText", {}, true, false, ""}),
    [](const ::testing::TestParamInfo<SnapshotCase>& info) { return std::string(info.param.name); });

TEST_F(JSONStorageDocumentConvertTest, EmptySnapshotTextsGiveNoDocument)
{
    // With both texts empty the result must be a null pointer, which a caller can test just as for
    // any other refused snapshot.
    ServerDocumentTypes types;
    QByteArray preview;
    EXPECT_FALSE(JSONStorageDocument::createJSONDocument(DocumentJSON{}, types, preview));
}

} // namespace
