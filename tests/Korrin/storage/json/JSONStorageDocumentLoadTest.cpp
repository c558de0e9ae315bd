/*
 * Loads one node text twice, once trying to build the live tree straight from the text and once by
 * way of stored nodes, and expects the same report from both. The helpers at the top paste the
 * JSON together by hand, so a row can hold forms such as a repeated id, a lost parent or a cut-off
 * end. loadedForLiveDocument turns a text into a report, and the test compares two reports for a
 * row. When the straight attempt gives no root, the same call goes on through stored nodes, so
 * equal reports alone do not tell which way was taken; a separate flag does.
 */
#include "JSONStoreTestSupport.h"
#include "JSONStoredTextCases.h"
#include "support/TraceCapture.h"

#include "documents/json/JSONStorageDocument.h"

#include "brisko/TypeRegistry.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/TemporaryDir.h"

#include <QBuffer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Korrin;
using namespace JSONStoreTest;

namespace {

// Copies the floats' memory as it stands, in the machine's own byte order. With four-byte floats,
// floats({1, 2}) gives 8 bytes, to be stored as a vector of 2.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

// Only the value is encoded, as base64, which needs no escaping in JSON. The name is pasted in
// unchanged, so it must already be fit to stand inside a JSON string.
QByteArray simple(const QByteArray& name, const QByteArray& value)
{
    return R"({"name":")" + name + R"(","value":")" + value.toBase64() + R"("})";
}

// The count is written as given and not worked out from the bytes, so a row can claim a size that
// its elements do not fill.
QByteArray vector(const QByteArray& name, const QByteArray& elements, int count)
{
    return R"({"name":")" + name + R"(","size":)" + QByteArray::number(count) + R"(,"values":")" + elements.toBase64() +
           R"("})";
}

// An empty parent stands for no parent, as the root node has it. Without attributes the array is
// written as [], not left out.
QByteArray node(const QByteArray& id, const QByteArray& parent, const QByteArray& type, const QByteArray& name,
                const QList<QByteArray>& attributes = {})
{
    return R"({"attributes":[)" + attributes.join(',') + R"(],"id":")" + id + R"(","name":")" + name +
           R"(","parentId":")" + parent + R"(","type":")" + type + R"("})";
}

// The nodes are written in the order of the list, so a row can place children before their
// parents. The root id is pasted in raw, which lets a row pass a JSON escape in it.
QByteArray file(const QList<QByteArray>& nodes, const QByteArray& root = "r")
{
    return R"({"nodes":[)" + nodes.join(',') + R"(],"rootNodeId":")" + root + R"("})";
}

// Its id is the default root id of file(), so a change of one needs the other changed too.
const QByteArray kRootNode = node("r", "", "root", "root", {simple("title", textValue(QStringLiteral("Board")))});

// What loading the node file for the live document leaves, in a comparable form: the outcome, the trace
// lines, the live tree, the stored side's state and asset ids, and then the text the first change of the
// document writes after reading its nodes back. Names a load makes for nodes stored without one are random
// and show as "<made>". straight tells whether the tree came straight from the text.
QByteArray loadedForLiveDocument(const QByteArray& text, bool tryStraight, bool* straight = nullptr)
{
    // Every call has its own directory and document, so the two loads that are compared share no
    // stored state.
    Ferrow::TemporaryDir directory;
    JSONStorageDocument document;
    document.directory = directory.path();
    document.id = "d";
    document.setNodeTypes(testNodeTypes());
    writeFile(document.nodedataFilename(), text);
    static const Brisko::TypeRegistry registry;
    const auto live = ServerDocument::create(registry, nullptr);

    // Capturing starts only after the set-up, so the report holds the lines of the load and not
    // those of preparing it.
    TestSupport::TraceCapture trace;
    JSONStorageDocument::ServerTree tree;
    if (tryStraight)
        tree = document.loadServerTreeInOnePass(live.get(), [] {});
    // Must be read before the fallback below, which fills the same tree and would make every
    // successful load look straight.
    if (straight)
        *straight = tree.root != nullptr;
    // The load as the store made it before: stored nodes, the tree built from them, the nodes released.
    if (!tree.root && document.loadNodedataFromFile()) {
        // The stored nodes are released only if a tree came of them; after a refusal they stay,
        // and the node count in the report shows it.
        tree.root = document.toServerTree(live.get(), false).root;
        if (tree.root)
            document.releaseNodesToFile([] {});
    }
    QList<QByteArray> lines{tree.root ? "loaded" : "refused"};
    for (const QByteArray& line : trace.lines())
        lines.append("trace " + line);
    // Taken before the read-back further down, which would change the node count and the flags
    // reported here.
    lines.append("stored: root " + document.rootNodeId.toHex() + ", " + QByteArray::number(document.nodeMap.size()) +
                 " nodes" + (document.nodesReleased ? ", released" : "") + (document.nodesChanged ? ", changed" : ""));
    // The asset ids come from a set, whose order is not fixed, so they are sorted to make two
    // reports comparable.
    QList<QByteArray> assets = document.nodeAssets().values();
    std::sort(assets.begin(), assets.end());
    for (const QByteArray& asset : std::as_const(assets))
        lines.append("asset " + asset.toHex());
    for (const QByteArray& line : describeTree(tree.root))
        lines.append("tree " + line);
    // A refused load has no tree, so its report ends here and the document is not asked for its
    // nodes.
    if (tree.root) {
        lines.append(document.readBackNodesForChange() ? "read back" : "not read back");
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        document.nodesJSON(written);
        lines.append("written " + written.data());
    }
    // The two loads run in different temporary directories, and a trace line may name the path;
    // without this replacement equal loads would differ.
    QByteArray shown = lines.join('\n').replace(directory.path().toUtf8(), "<directory>");
    static const QRegularExpression uuid(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    QString readable = QString::fromUtf8(shown);
    // The matches run over a copy, so replacing inside shown does not disturb the search. An id
    // that occurs in the input text is kept, because it was stored and not made by the load.
    for (QRegularExpressionMatchIterator match = uuid.globalMatch(readable); match.hasNext();)
        if (const QByteArray made = match.next().captured().toUtf8(); !text.contains(made))
            shown.replace(made, "<made>");
    return shown;
}

// One row: a label for failure messages, the node text, and the way its load is expected to take.
struct TreeCase {
    const char* label;
    QByteArray text;
    // Whether the tree is built straight from the text; the others need the repairs of stored nodes.
    bool straight;
};

// Every stored form gives the live tree, the stored state and the first written text of a load
// through stored nodes, and the forms a load leaves as they are never need stored nodes.
TEST(JSONStorageDocumentLoadTest, EveryStoredFormLoadsAsThroughStoredNodes)
{
    // The 32 characters are themselves the bytes of the id here; they are not decoded from hex.
    const QByteArray asset = assetValue("0123456789abcdef0123456789abcdef");
    const QByteArray longText = textValue(QString(3000, QLatin1Char('x')));
    QList<QByteArray> manyNotes{kRootNode};
    // 7 and 3000 share no factor, so i * 7 % 3000 gives each id once but out of order: i = 428
    // gives n2996 and i = 429 gives n3. The names stay unique as well, since a repeated one would
    // need a repair.
    for (int i = 0; i < 3000; ++i)
        manyNotes.append(node("n" + QByteArray::number(i * 7 % 3000), "r", "note", "note " + QByteArray::number(i % 3000),
                              {simple("text", textValue(QString::number(i))), vector("points", floats({float(i), 1}), 2)}));
    const QList<TreeCase> cases{
        {"a root alone", file({kRootNode}), true},
        {"value sizes around the kept-in-place length",
         file({kRootNode, node("a", "r", "note", "a", {simple("text", textValue(QString()))}),
               node("b", "r", "note", "b", {simple("text", textValue(QStringLiteral("ab")))}),
               node("c", "r", "note", "c", {simple("text", textValue(QStringLiteral("abc")))}),
               node("d", "r", "note", "d", {simple("text", longText)})}),
         true},
        {"an empty value", file({kRootNode, node("a", "r", "note", "a", {simple("text", {})})}), false},
        {"a value that is no value of its type", file({kRootNode, node("a", "r", "note", "a", {simple("text", "\x01")})}), false},
        {"vectors: empty, short, long",
         file({kRootNode, node("a", "r", "note", "a", {vector("points", {}, 0)}),
               node("b", "r", "note", "b", {vector("points", floats({1.5f}), 1)}),
               node("c", "r", "note", "c", {vector("points", floats({1, 2, 3, 4, 5, 6, 7, 8, 9}), 9)})}),
         true},
        {"assets",
         file({kRootNode, node("a", "r", "note", "a", {simple("image", asset)}),
               node("b", "r", "note", "b", {simple("image", assetValue("ffee")), simple("text", textValue(QStringLiteral("t")))})}),
         true},
        {"every attribute of a note, in stored order",
         file({kRootNode, node("a", "r", "note", "a",
                                {vector("points", floats({1, 2}), 2), simple("image", asset), simple("text", longText)})}),
         true},
        {"an asset array of texts", file({kRootNode, node("a", "r", "note", "a", {vector("gallery", asset + asset, 2)})}), false},
        {"nested groups, children before parents",
         file({node("g2", "g1", "group", "inner", {simple("label", textValue(QStringLiteral("in")))}),
               node("n1", "g2", "note", "z"), node("n2", "g2", "note", "a"), kRootNode,
               node("g1", "r", "group", "outer"), node("n3", "g1", "note", "outer note")}),
         true},
        {"names sharing a long start, and a name like the id",
         file({kRootNode, node("a", "r", "note", "same start of a name 2"), node("b", "r", "note", "same start of a name 10"),
               node("c", "r", "note", "same start of a name 1"), node("d", "r", "note", "d")}),
         true},
        {"a node stored without a name", file({kRootNode, node("a", "r", "note", "")}), true},
        {"many notes", file(manyNotes), true},
        {"two siblings of one name", file({kRootNode, node("a", "r", "note", "x"), node("b", "r", "note", "x")}), false},
        {"an id twice", file({kRootNode, node("a", "r", "note", "a"), node("a", "r", "note", "b")}), false},
        {"an attribute twice",
         file({kRootNode, node("a", "r", "note", "a", {simple("text", textValue(QStringLiteral("1"))),
                                                       simple("text", textValue(QStringLiteral("2")))})}),
         false},
        {"an unknown attribute", file({kRootNode, node("a", "r", "note", "a", {simple("colour", "\x01")})}), false},
        {"a vector of no whole element", file({kRootNode, node("a", "r", "note", "a", {vector("points", "\x01\x02", 1)})}), false},
        {"an orphan", file({kRootNode, node("a", "gone", "note", "a")}), false},
        {"a second node without a parent", file({kRootNode, node("a", "", "note", "a")}), false},
        {"a loop of parents", file({kRootNode, node("a", "b", "group", "a"), node("b", "a", "group", "b")}), false},
        {"a root with a parent", file({node("r", "a", "root", "root"), node("a", "r", "group", "a")}), false},
        {"a root id cut at a zero byte", file({kRootNode, node("a", "r", "note", "a")}, "r\\u0000x"), true},
        {"a missing root", file({kRootNode}, "s"), false},
        {"an unknown node type", file({kRootNode, node("a", "r", "alien", "a")}), false},
        {"a damaged text", file({kRootNode}).chopped(3), false},
    };
    // The straight load is compared with the load through stored nodes, and the flag is checked
    // apart from that, since a row that fell back without need would still give equal reports.
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.label);
        bool straight = false;
        EXPECT_EQ(loadedForLiveDocument(c.text, true, &straight), loadedForLiveDocument(c.text, false));
        EXPECT_EQ(straight, c.straight);
    }
    // Every text of the reader's table too, damaged and repaired ones among them.
    for (const StoredTextCase& c : storedTextCases()) {
        // These rows carry no expectation of which way is taken; only the equality of the two
        // reports counts.
        SCOPED_TRACE(c.label);
        // Lives to the end of the loop body, so it covers both loads of the row.
        const LeaksPassedOver qtLoss(c.qtLosesMemory);
        EXPECT_EQ(loadedForLiveDocument(c.text, true), loadedForLiveDocument(c.text, false));
    }
}

} // namespace
