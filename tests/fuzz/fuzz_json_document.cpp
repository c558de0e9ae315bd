// Drives the JSON store's document file reader with arbitrary text: the input is the metadata text,
// a zero byte, and the node text. The node text loads as it does through a Qt JSON document; whatever
// loads must write out and read back to the same document, and its live tree holds no more nodes
// than were stored. A live tree built straight from the text is the one the stored nodes give.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_json_document -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"
#include "QtJsonLeak.h"

#include "JSONNodeTextReader_p.h"
#include "JSONServerTreeBuilder_p.h"

#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageDocument.h"
#include "documents/json/JSONStorageNode.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace Korrin;

// Ends the process in every build type, unlike assert, which NDEBUG removes; the abort is what
// makes the fuzzer keep the input as a finding.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

ServerAttributeTypeDefinition attribute(const QByteArray& name, uint32_t typeId)
{
    ServerAttributeTypeDefinition definition;
    definition.name = name;
    definition.typeId = typeId;
    return definition;
}

// Built on the first call and shared from then on, so both loaders, the tree builder and the live
// documents work from the same definitions, and a difference between two results comes from the
// reading of the text.
std::shared_ptr<ServerDocumentNodeTypes> nodeTypes()
{
    static const auto types = [] {
        using namespace Brisko::ValueTypeId;
        auto t = std::make_shared<ServerDocumentNodeTypes>("fuzz");
        ServerNodeTypeDefinition root;
        root.name = "root";
        root.addAttribute(attribute("title", Text));
        t->addType(root);
        ServerNodeTypeDefinition note;
        note.name = "note";
        note.addAttribute(attribute("image", Asset));
        note.addAttribute(attribute("points", Float | 0x1000000));
        t->addType(note);
        return t;
    }();
    return types;
}

// Everything of a node that the file carries, in a comparable form; a name made for a node stored
// without one is random, and shows as "<made>" when the text does not hold it.
QByteArray describe(const JSONStorageNode& node, const QByteArray& stored)
{
    // A 36-character name found in the text was stored and is compared literally. The search is
    // over the raw bytes, so such a name written with JSON escapes also counts as made; both sides
    // of a comparison get the same text and treat it alike.
    const bool made = node.name.size() == 36 && !stored.contains(node.name);
    QByteArray text = node.guid + '|' + node.parentId + '|' + node.type + '|' + (made ? QByteArray("<made>") : node.name);
    // Values go in as hex, so their raw bytes cannot be mistaken for the separators. A vector also
    // carries its size: bytes 01 02 with size 2 give 0102#2, which differs from the same bytes
    // stored with size 1.
    for (const auto& [name, value] : node.attributes) {
        text += '|' + name + '=';
        if (const auto* simple = value->asSimple())
            text += simple->value.toHex();
        else if (const auto* vector = value->asVector())
            text += vector->values.toHex() + '#' + QByteArray::number(vector->size);
    }
    return text;
}

QMap<QByteArray, QByteArray> describe(const JSONStorageDocument& document, const QByteArray& stored)
{
    // Keyed by identifier, so the order in which nodeMap yields its nodes does not count. The
    // children are sorted for the same reason: which children a node lists is compared, not their
    // order.
    QMap<QByteArray, QByteArray> nodes;
    for (const auto& node : document.nodeMap) {
        QByteArray line = describe(*node, stored);
        QList<QByteArray> children(node->childNodeGuids.begin(), node->childNodeGuids.end());
        std::sort(children.begin(), children.end());
        for (const QByteArray& child : children)
            line += '/' + child;
        nodes.insert(node->guid, line);
    }
    return nodes;
}

// A live tree's nodes, each with its parent, type, name and attribute values, in sorted order (made names
// would otherwise order the siblings at random).
QList<QByteArray> describeTree(const std::shared_ptr<ServerNode>& root, const QByteArray& stored)
{
    QList<QByteArray> lines;
    // An explicit stack instead of recursion, so a deeply nested input does not use up the call
    // stack here. The root must not be null; checkStraightTree makes sure of that before each
    // call.
    std::vector<std::shared_ptr<ServerNode>> pending{root};
    while (!pending.empty()) {
        const std::shared_ptr<ServerNode> node = std::move(pending.back());
        pending.pop_back();
        const bool made = node->name.size() == 36 && !stored.contains(node->name);
        const std::shared_ptr<ServerNode> parent = node->parent();
        QByteArray line = node->guid + '|' + (parent ? parent->guid : QByteArray()) + '|' + node->type + '|' +
                          (made ? QByteArray("<made>") : node->name);
        for (const auto& [name, attribute] : node->attributes()) {
            line += '|' + name + '=';
            if (const auto* simple = attribute->asSimpleAttribute())
                line += simple->serializedValue().toHex();
            else if (const auto* vector = attribute->asVectorContainerAttribute())
                line += vector->elements().toHex() + '#' + QByteArray::number(vector->count());
        }
        lines.append(line);
        for (const auto& [name, child] : node->children())
            pending.push_back(child);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A tree built straight from the text, when it is built, is the one its stored nodes give.
void checkStraightTree(const QByteArray& text, const JSONStorageDocument& stored, bool loaded)
{
    static const Brisko::TypeRegistry registry;
    const auto live = ServerDocument::create(registry, nullptr);
    live->setNodeTypes(nodeTypes());
    JSONServerTreeBuilder builder(live.get(), nodeTypes(), stored.assetAttributes);
    const std::optional<QByteArray> rootId =
        JSONNodeTextReader::read(text, [&builder](JSONStorageNode::ObjectFields& node) { return builder.addNode(node); });
    const std::shared_ptr<ServerNode> straight = rootId ? builder.finish(*rootId) : nullptr;
    // Having no straight tree is not a finding, as the stored document may still have loaded. The
    // requirement runs one way: when a straight tree exists, the ordinary load must have succeeded
    // with nodesChanged unset.
    if (!straight)
        return;
    require(loaded && !stored.nodesChanged);
    const std::shared_ptr<ServerNode> built = stored.toServerNode(live.get(), false);
    require(built && describeTree(straight, text) == describeTree(built, text));
    // The recursive count leaves out the root itself, hence the 1: a root with one note gives 1 +
    // 1 against two stored nodes. Equality is needed here, so a stored node that the tree leaves
    // out is a finding.
    require(1 + straight->childNodeCountRecursive() == stored.nodeMap.size());
}

void checkMetadata(const QByteArray& text)
{
    JSONStorageDocument first;
    // Text that is not a JSON object reaches the loader as an empty object, because
    // QJsonDocument::object() returns one then. Once the loader accepts an input, its own output
    // must be accepted too, with equal fields.
    if (!first.loadMetadataFromJSON(QJsonDocument::fromJson(text).object(), true))
        return;
    JSONStorageDocument second;
    require(second.loadMetadataFromJSON(first.metadataJSON(), true));
    require(second.id == first.id && second.type == first.type && second.name == first.name);
    require(second.state == first.state && second.version == first.version && second.size == first.size);
    require(second.passwords.password(MainPassword).hash() == first.passwords.password(MainPassword).hash());
}

void checkNodes(const QByteArray& text)
{
    JSONStorageDocument first;
    first.setNodeTypes(nodeTypes());
    JSONStorageDocument throughQt;
    throughQt.setNodeTypes(nodeTypes());
    const bool loaded = first.loadNodedataFromText(text);
    // The comparisons come before the return for a failed load, so the two loaders must also agree
    // on what they leave behind when they refuse a text.
    require(loaded == throughQt.loadNodedataFromDocument(text));
    require(first.rootNodeId == throughQt.rootNodeId && first.nodesChanged == throughQt.nodesChanged);
    require(describe(first, text) == describe(throughQt, text));
    checkStraightTree(text, first, loaded);
    if (!loaded)
        return;
    first.nodeAssets();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    first.nodesJSON(buffer);
    JSONStorageDocument second;
    second.setNodeTypes(nodeTypes());
    QJsonParseError error;
    const QJsonDocument written = QJsonDocument::fromJson(buffer.data(), &error);
    require(error.error == QJsonParseError::NoError);
    require(JSONNodeTextReader::read(buffer.data()).has_value());
    require(second.loadNodedataFromText(buffer.data()));
    require(second.rootNodeId == first.rootNodeId);
    // Both sides are described against the written text, not the input. A name made while loading
    // the first document and written out is now found there, so it is compared literally and has
    // to survive the round trip.
    require(describe(second, buffer.data()) == describe(first, buffer.data()));

    static const Brisko::TypeRegistry registry;
    const auto live = ServerDocument::create(registry, nullptr);
    live->setNodeTypes(nodeTypes());
    // This tree may hold fewer nodes than were stored, but not more; the exact count is demanded
    // only when a tree was built straight from the text.
    if (const auto root = second.toServerNode(live.get(), false))
        require(1 + root->childNodeCountRecursive() <= second.nodeMap.size());
}

void writeSeeds(const QString& dir)
{
    const QByteArray metadata = R"({"id":"4c8f3a10-2b7d-4e9a-8f61-0d5c2e7b9a34","name":"Plan","type":"fuzz",)"
                                R"("state":"active_autosave","version":"0","size":"12","created":"2026-03-05T10:11:12Z",)"
                                R"("main_password_scheme":"bcrypt","main_password_salt":"s","main_password_hash":"h"})";
    const QByteArray nodes = R"({"nodes":[{"attributes":[{"name":"title","value":"AQID"}],"id":"r","name":"n",)"
                             R"("parentId":"","type":"root"},{"attributes":[{"name":"image","value":"BAAAAGFiY2Q="},)"
                             R"({"name":"points","size":2,"values":"AAAAAAAAgD8="}],"id":"a","name":"",)"
                             R"("parentId":"r","type":"note"}],"rootNodeId":"r"})";
    // The zero is appended as a char. Given as a string literal it would append nothing, since
    // QByteArray takes a C string up to its first zero, and the separator would be lost.
    const QList<QPair<QString, QByteArray>> seeds{
        {"document", metadata + '\0' + nodes},
        {"orphan", metadata + '\0' + R"({"nodes":[{"id":"r","type":"root"},{"id":"o","parentId":"x","type":"note"}],"rootNodeId":"r"})"},
        {"root_below_its_child", QByteArray("{}") + '\0' + R"({"nodes":[{"id":"r","parentId":"c","type":"root"},)"
                                                        R"({"id":"c","parentId":"r","type":"note"}],"rootNodeId":"r"})"},
        {"escaped_root", QByteArray("{}") + '\0' + R"({"nodes":[{"id":"r\"\\","type":"root"}],"rootNodeId":"r\"\\"})"},
        {"repeated_keys_and_escapes", QByteArray("{}") + '\0' + R"({"nodes":[{"id":"r","id":"s","name":"\u00e9\ud800","type":"root"},)"
                                                             R"({"id":"a","parentId":"s","type":"note","x":[1.5,{}],"attributes":[)"
                                                             R"({"name":"points","size":1,"values":"AACAPw=="}]}],"rootNodeId":"s"})"},
    };
    FuzzSeeds::writeFiles(dir, seeds);
}

} // namespace

// libFuzzer calls this once before the first input, which is why the seeds are written even with
// -runs=0.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    // Only the first zero byte splits: for {}, a zero and the node text, split is 2, left(2) is {}
    // and mid(3) is the node text. Later zero bytes stay in the node text. Without a zero the node
    // checks are skipped; with one at the very end they run on empty text.
    const int split = input.indexOf('\0');
    checkMetadata(split < 0 ? input : input.left(split));
    if (split >= 0)
        checkNodes(input.mid(split + 1));
    return 0;
}
