/*
 * Runs the same changes on two copies of one store and compares the node files byte by byte. One
 * copy reads all its nodes back before the changes, the other leaves them in the file and keeps
 * just the changes until the flush. A canvas is written once, copied, opened through OpenStore,
 * which loads the nodes and lets them go, and then changed, flushed and compared over three rounds
 * for each row of cases(). Two further tests cover a flush that fails while changes are kept, and
 * asset queries that must take kept changes into account.
 */
#include "JSONStoreTestSupport.h"

#include "DocumentStorageJSONWorker_p.h"

#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageDocument.h"
#include "ferrow/TemporaryDir.h"
#include "support/TraceCapture.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Korrin;
using namespace JSONStoreTest;

namespace {

// The id is also the name of the document's directory below the store's root, which the test
// relies on when it builds the path of the node file.
const QByteArray kDoc = "3f6a2b10-9c4d-4e8f-a1b2-c3d4e5f60718";
// With 40 notes the canvas has 46 nodes. The limits and counts below are worked out from this
// number, and some rows name notes up to 19, so a smaller canvas would change what they test.
constexpr int kNotes = 40;
// The root, the notes, a group with two notes and a group inside it with one.
constexpr int kCanvasNodes = 1 + kNotes + 5;

// Raw bytes in the machine's own byte order; the number of elements has to be passed to the store
// separately.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

QByteArray note(int i)
{
    return "note-" + QByteArray::number(i);
}

// The round is part of the value, as in "edited 2", so every round stores something new and a
// flush that wrote the previous round's value would show.
QByteArray text(const char* what, int round)
{
    return textValue(QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(round));
}

// The store lives only inside this function, and callers copy or open the directory after it
// returns, so everything has to be on disk once the store is destroyed. Parents are created before
// their children, so that each child can be linked at once.
void writeCanvas(const QString& root)
{
    DocumentStorageJSONWorker store(root);
    DocumentRecord record;
    record.id = kDoc;
    record.type = "json-test";
    record.name = QStringLiteral("Canvas");
    record.nodeTypes = testNodeTypes();
    store.addDocument(record);
    store.addSingleNode({kDoc, "root"}, "root", "root", "");
    store.setAttributeSimple({{kDoc, "root"}, "title"}, textValue("Title"));
    for (int i = 0; i < kNotes; ++i) {
        store.addSingleNode({kDoc, note(i)}, "note", note(i), "root");
        store.setAttributeSimple({{kDoc, note(i)}, "text"}, text("note", i));
        // The last element is the note's number, so the points of no two notes are alike and a
        // mix-up between notes changes the bytes.
        store.setAttributeVector({{kDoc, note(i)}, "points"}, floats({1, 2, float(i)}), 3);
    }
    store.addSingleNode({kDoc, "group"}, "group", "group", "root");
    store.setAttributeSimple({{kDoc, "group"}, "label"}, textValue("Group"));
    store.addSingleNode({kDoc, "group-a"}, "note", "group-a", "group");
    store.addSingleNode({kDoc, "group-b"}, "note", "group-b", "group");
    store.addSingleNode({kDoc, "inner"}, "group", "inner", "group");
    store.addSingleNode({kDoc, "inner-a"}, "note", "inner-a", "inner");
    store.setAttributeSimple({{kDoc, "inner-a"}, "text"}, textValue("Nested"));
    store.setDocumentRootNode(kDoc, "root");
}

// Goes one level deep: the files inside each directory below the root. The target must be fresh,
// since QFile::copy does not overwrite an existing file. The return type is void because
// ASSERT_TRUE needs that.
void copyStore(const QString& from, const QString& to)
{
    for (const QString& directory : QDir(from).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir().mkpath(to + '/' + directory);
        for (const QString& file : QDir(from + '/' + directory).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(from + '/' + directory + '/' + file, to + '/' + directory + '/' + file));
    }
}

// The node file with a second object of one note holding another text: the read-back keeps the later one.
QByteArray withRepeatedNode(const QByteArray& text)
{
    QJsonObject file = QJsonDocument::fromJson(text).object();
    QJsonArray nodes = file.value(QStringLiteral("nodes")).toArray();
    for (const QJsonValue& value : std::as_const(nodes)) {
        QJsonObject node = value.toObject();
        if (node.value(QStringLiteral("id")).toString() != QLatin1String("note-2"))
            continue;
        // The copy keeps the id, name and parent of the note but has this text as its only
        // attribute, so the points are missing from it too.
        node.insert(QStringLiteral("attributes"),
                    QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("text")},
                                           {QStringLiteral("value"), QString::fromLatin1(textValue("Repeated").toBase64())}}});
        // Appending may move the array's contents, so the loop must not go on after it; the break
        // below ends it at once.
        nodes.append(node);
        break;
    }
    file.insert(QStringLiteral("nodes"), nodes);
    return QJsonDocument(file).toJson(QJsonDocument::Compact);
}

// The node file as another writer might leave it: spaced out, and a note with an attribute its type lacks,
// which a read leaves behind.
QByteArray withSpacedNodes(const QByteArray& text)
{
    // The JSON values are copies, so each changed level is put back by hand: the attributes into
    // the node, the node into the array, the array into the file.
    QJsonObject file = QJsonDocument::fromJson(text).object();
    QJsonArray nodes = file.value(QStringLiteral("nodes")).toArray();
    for (int i = 0; i < nodes.size(); ++i) {
        QJsonObject node = nodes.at(i).toObject();
        if (node.value(QStringLiteral("id")).toString() != QLatin1String("note-12"))
            continue;
        QJsonArray attributes = node.value(QStringLiteral("attributes")).toArray();
        attributes.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("mood")},
                                      {QStringLiteral("value"), QString::fromLatin1(textValue("Odd").toBase64())}});
        node.insert(QStringLiteral("attributes"), attributes);
        nodes.replace(i, node);
    }
    file.insert(QStringLiteral("nodes"), nodes);
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

// A store as the server holds it after a load: the canvas's nodes read, then released to their file.
struct OpenStore {
    // The order matters: the documents must be listed before one can be loaded, and the nodes
    // loaded before they can be released. An EXPECT is used because a constructor can't hold an
    // ASSERT.
    explicit OpenStore(const QString& root) : store(root)
    {
        store.listAllDocuments([](const QByteArray&) { return testNodeTypes(); });
        EXPECT_NE(store.loadNodeData(kDoc), nullptr);
        release();
    }

    void release()
    {
        // Counts how often the store calls back; the tests expect zero. The callback holds this
        // object's address, so the object must stay where it is as long as the store may call it.
        store.releaseNodeData(kDoc, [this] { ++rewrites; });
    }

    // Reads the bytes on disk and not the document in memory, so changes that are kept but not yet
    // flushed do not show.
    QByteArray nodeFile() const { return readFile(JSONStorageDocument::nodedataFilename(store.jsonDocument(kDoc)->directory)); }

    DocumentStorageJSONWorker store;
    int rewrites = 0;
};

using Change = std::function<void(DocumentStorageJSONWorker&, int round)>;

// One row of the comparison. Its changes are applied in order in each of the three rounds, with
// the round number from 1 to 3.
struct Case {
    const char* name;
    std::vector<Change> changes;
    // Whether the changes leave most of the canvas in its file (a file written with a node left without its
    // parent is read back whole at the next flush, as the read-back repairs it).
    bool holdsFewNodes;
    // Rewrites the canvas's node file before the store is copied; an empty function leaves the
    // file as the store wrote it.
    std::function<QByteArray(const QByteArray&)> nodeFile;
};

std::vector<Case> cases()
{
    // The lambda that uses this captures it by copy, because the changes run after this function
    // has returned.
    const AttributeId points{{kDoc, note(3)}, "points"};
    return {
        {"every attribute of a note, the root and a group edited",
         {[](DocumentStorageJSONWorker& s, int r) {
             s.setAttributeSimple({{kDoc, note(7)}, "text"}, text("edited", r));
             // Rounds 1 to 3 give ids of 32 times b, c and d, so the asset changes with each
             // flush, while the gallery below keeps the same one.
             s.setAttributeSimple({{kDoc, note(7)}, "image"}, assetValue(QByteArray(32, char('a' + r))));
             s.setAttributeVector({{kDoc, note(7)}, "gallery"}, assetValue(QByteArray(32, 'g')), 1);
             s.setAttributeVector({{kDoc, note(7)}, "points"}, floats({float(r), 5}), 2);
             s.setAttributeSimple({{kDoc, "root"}, "title"}, text("title", r));
             s.setAttributeSimple({{kDoc, "inner-a"}, "text"}, text("nested", r));
         }},
         true,
         {}},
        {"vector elements inserted, changed and erased",
         {[points](DocumentStorageJSONWorker& s, int r) {
             // The indices build on one another. Note 3 starts with 1, 2, 3; round 1 inserts 11 in
             // front, turns the 1 behind it into 21 and erases the 2, which leaves 11, 21, 3.
             // Round 2 makes 12, 22, 3 of that. A change applied out of order would give other
             // values, though the size would still be 3.
             s.attributeVectorElementInsert(points, 0, floats({float(10 + r)}));
             s.attributeVectorElementChange(points, 1, floats({float(20 + r)}));
             s.attributeVectorElementErase(points, 2);
         }},
         true,
         {}},
        {"notes created on the top level and nested, with their attributes",
         {[](DocumentStorageJSONWorker& s, int r) {
             // Three nodes a round: a note on the top level, a group inside the existing group,
             // and a note inside that new group, whose parent is so far known only from a kept
             // change.
             const QByteArray top = "made-" + QByteArray::number(r);
             s.addSingleNode({kDoc, top}, "note", top, "root");
             s.setAttributeSimple({{kDoc, top}, "text"}, text("made", r));
             s.addSingleNode({kDoc, top + "-group"}, "group", top + "-group", "group");
             s.addSingleNode({kDoc, top + "-inner"}, "note", top + "-inner", top + "-group");
             s.setAttributeVector({{kDoc, top + "-inner"}, "points"}, floats({1}), 1);
         }},
         true,
         {}},
        {"notes moved under another and back, and a note raised on the top level",
         {[](DocumentStorageJSONWorker& s, int r) {
             // Round 1 names the parent the note already has, round 2 moves it into the group and
             // round 3 takes it back to the root. The inner note below moves in round 1 only;
             // afterwards its parent is already the root.
             s.updateParent({kDoc, note(5)}, r % 2 ? "root" : "group");
             s.updateParent({kDoc, "inner-a"}, "root");
             s.updateParent({kDoc, note(9)}, "root");
             s.setAttributeSimple({{kDoc, note(9)}, "text"}, text("raised", r));
         }},
         true,
         {}},
        {"changes of missing nodes, of the other kind and a second creation of a node",
         {[](DocumentStorageJSONWorker& s, int r) {
             // Nothing here has a node to act on, yet both stores must log the same errors for it
             // and leave the same bytes.
             s.setAttributeSimple({{kDoc, "missing"}, "text"}, text("lost", r));
             s.setAttributeVector({{kDoc, "missing"}, "points"}, floats({1}), 1);
             s.attributeVectorElementChange({{kDoc, "missing"}, "points"}, 0, floats({1}));
             s.updateParent({kDoc, "missing"}, "root");
             // The points are stored as a vector, so a simple value under that name is of the
             // other kind.
             s.setAttributeSimple({{kDoc, note(1)}, "points"}, text("not a vector", r));
             // Note 4 exists already, under the root and with another name. The edit after it
             // shows which node later changes reach.
             s.addSingleNode({kDoc, note(4)}, "note", "again", "group");
             s.setAttributeSimple({{kDoc, note(4)}, "text"}, text("kept node", r));
         }},
         true,
         {}},
        {"a subtree and a quarter of the notes deleted between edits, after an edit's flush",
         {[](DocumentStorageJSONWorker& s, int r) {
             s.setAttributeSimple({{kDoc, note(1)}, "text"}, text("before", r));
             // Round 1 has flushed an edit by now and round 3 edits again afterwards, so the
             // deletion falls between written changes. Notes 10 to 19 are a quarter of the 40;
             // notes 1 and 2, which are edited, are not among them.
             if (r == 2) {
                 s.deleteNode({kDoc, "inner"});
                 for (int i = 10; i < 20; ++i)
                     s.deleteNode({kDoc, note(i)});
             }
             s.setAttributeSimple({{kDoc, note(2)}, "text"}, text("after", r));
         }},
         true,
         {}},
        {"a note made under a parent that is made after it, then that parent deleted",
         {[](DocumentStorageJSONWorker& s, int r) {
             // The child names a parent that does not exist yet, while the linked note is added
             // once it does. Deleting the parent at the end leaves both behind, and note 6 names a
             // parent that never existed.
             const QByteArray parent = "late-" + QByteArray::number(r);
             s.addSingleNode({kDoc, parent + "-child"}, "note", "early", parent);
             s.addSingleNode({kDoc, parent}, "group", parent, "root");
             s.addSingleNode({kDoc, parent + "-linked"}, "note", "linked", parent);
             s.updateParent({kDoc, note(6)}, "missing-" + QByteArray::number(r));
             s.deleteNode({kDoc, parent});
         }},
         false,
         {}},
        {"notes created up to the next power of two, a count whose own map would be ordered otherwise",
         {[](DocumentStorageJSONWorker& s, int r) {
             // Round 1 adds 64 - 46 = 18 notes and so reaches 64 nodes exactly; rounds 2 and 3 add
             // one each, for 65 and 66. The order of the nodes in the file is part of the compared
             // bytes, so it must match on both sides of that limit.
             for (int i = 0; i < (r == 1 ? 64 - kCanvasNodes : 1); ++i) {
                 const QByteArray id = "up-" + QByteArray::number(r) + "-" + QByteArray::number(i);
                 s.addSingleNode({kDoc, id}, "note", id, "root");
             }
         }},
         false,
         {}},
        {"more notes created than the read-back's node map has room for",
         {[](DocumentStorageJSONWorker& s, int r) {
             // The canvas grows from 46 nodes to 76, 106 and 136 over the three rounds.
             for (int i = 0; i < 30; ++i) {
                 const QByteArray id = "many-" + QByteArray::number(r) + "-" + QByteArray::number(i);
                 s.addSingleNode({kDoc, id}, "note", id, "root");
             }
         }},
         false,
         {}},
        {"edits of a node file written otherwise than the store writes it",
         {[](DocumentStorageJSONWorker& s, int r) { s.setAttributeSimple({{kDoc, note(3)}, "text"}, text("edited", r)); }},
         true,
         withSpacedNodes},
        {"an attribute its type lacks set on a note once, the note then left as it is",
         {[](DocumentStorageJSONWorker& s, int r) {
             // After round 1 no change touches note 11. Whatever becomes of its extra attribute
             // when nodes are read back must still come out the same in both files.
             if (r == 1)
                 s.setAttributeSimple({{kDoc, note(11)}, "mood"}, text("odd", r));
             s.setAttributeSimple({{kDoc, note(13)}, "text"}, text("edited", r));
         }},
         true,
         {}},
        {"a note named with quotes and backslashes, edited flush after flush",
         {[](DocumentStorageJSONWorker& s, int r) {
             // Values are stored as base64 but names are not, so these quotes, backslashes and
             // open brackets stand in the file as part of a JSON string. They must not be taken
             // for the end of the string or the start of another object.
             if (r == 1)
                 s.addSingleNode({kDoc, "quoted"}, "note", "say \"hi\" \\ \\\" {[", "group");
             s.setAttributeSimple({{kDoc, "quoted"}, "text"}, text("\"quoted\" \\", r));
             s.setAttributeSimple({{kDoc, note(14)}, "text"}, text("edited", r));
         }},
         true,
         {}},
        {"an edit of a node file with a repeated node",
         {[](DocumentStorageJSONWorker& s, int r) { s.setAttributeSimple({{kDoc, note(3)}, "text"}, text("edited", r)); }},
         false,
         withRepeatedNode},
    };
}

// Sorted, so that two stores logging the same errors in a different order still compare equal.
// Repeated lines are kept, so the number of times an error is logged counts too.
std::vector<QByteArray> errors(const TestSupport::TraceCapture& trace)
{
    std::vector<QByteArray> lines = trace.lines(Ferrow::Trace::Error);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Changes of a loaded canvas whose nodes are in their file only are written, flush after flush, to the very
// bytes a store writes that reads all the nodes back at the first change (and keeps them while they are
// changed, or lets them go when they are quiet); they log the same errors, hold only the nodes they change,
// and the files reload the same.
TEST(JSONStoreReleasedChangesTest, ChangesOfReleasedNodesWriteTheBytesOfAWholeReadBack)
{
    for (const Case& row : cases()) {
        // Each row runs twice: with nodes kept between flushes, and with nodes let go as soon as
        // they are quiet.
        for (const bool quietBetween : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (quietBetween ? ", nodes released between flushes" : ""));
            Ferrow::TemporaryDir dir;
            writeCanvas(dir.filePath("base"));
            if (row.nodeFile) {
                const QString file = JSONStorageDocument::nodedataFilename(dir.filePath("base") + '/' + QString::fromLatin1(kDoc));
                // The file is changed before the copies are made, so both stores start from the
                // same bytes.
                writeFile(file, row.nodeFile(readFile(file)));
            }
            copyStore(dir.filePath("base"), dir.filePath("whole"));
            copyStore(dir.filePath("base"), dir.filePath("released"));
            OpenStore whole(dir.filePath("whole"));
            OpenStore released(dir.filePath("released"));
            // Zero lets nodes go at the next flush that finds them unchanged; one hour is far
            // longer than the test runs, so there they stay.
            for (OpenStore* open : {&whole, &released})
                open->store.setQuietReleaseTime(quietBetween ? std::chrono::milliseconds(0) : std::chrono::hours(1));

            for (int round = 1; round <= 3; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                // Declared outside the two blocks, because each block has its own trace capture
                // and the errors of the first must outlast it to be compared in the second.
                std::vector<QByteArray> wholeErrors;
                {
                    TestSupport::TraceCapture trace;
                    // The whole node set read back before the changes, as every change once did.
                    ASSERT_TRUE(whole.store.jsonDocument(kDoc)->readBackNodesForChange());
                    for (const Change& change : row.changes)
                        change(whole.store, round);
                    ASSERT_EQ(whole.store.flushChangesToDisk(), 0);
                    wholeErrors = errors(trace);
                }
                {
                    TestSupport::TraceCapture trace;
                    // No read-back comes before these changes, which is the one difference from
                    // the block above.
                    for (const Change& change : row.changes)
                        change(released.store, round);
                    ASSERT_EQ(released.store.flushChangesToDisk(), 0);
                    EXPECT_EQ(errors(trace), wholeErrors);
                }
                // Compared after every round, so a difference is reported where it arises and not
                // carried on into the next flush.
                ASSERT_EQ(released.nodeFile(), whole.nodeFile());
                if (row.holdsFewNodes && !quietBetween) {
                    // Fewer than 23 of the 46 nodes may be in RAM. Reading the whole canvas back
                    // would give about twice that, even though the file would be just as correct.
                    EXPECT_LT(released.store.documentNodeCount(kDoc), kCanvasNodes / 2);
                }
                // Quiet, the nodes of both leave RAM.
                if (quietBetween) {
                    // The flush above wrote the changes; this second one has nothing to write and
                    // finds the nodes quiet, which is when they are let go. It must leave the file
                    // as it was.
                    ASSERT_EQ(whole.store.flushChangesToDisk(), 0);
                    ASSERT_EQ(released.store.flushChangesToDisk(), 0);
                    EXPECT_EQ(released.store.documentNodeCount(kDoc), 0);
                    EXPECT_EQ(released.nodeFile(), whole.nodeFile());
                }
            }
            EXPECT_EQ(released.rewrites, 0);
            EXPECT_EQ(whole.rewrites, 0);

            // New stores read the directories from disk, so the comparison below rests on the
            // files and on nothing the earlier stores hold in memory.
            DocumentStorageJSONWorker reloadedWhole(dir.filePath("whole"));
            DocumentStorageJSONWorker reloadedReleased(dir.filePath("released"));
            QByteArray texts[2];
            int i = 0;
            // The order fixes the places in texts: the whole read-back first, the released one
            // second.
            for (DocumentStorageJSONWorker* reloaded : {&reloadedWhole, &reloadedReleased}) {
                reloaded->listAllDocuments([](const QByteArray&) { return testNodeTypes(); });
                const auto document = reloaded->loadNodeData(kDoc);
                ASSERT_NE(document, nullptr);
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                document->nodesJSON(buffer);
                texts[i++] = buffer.data();
            }
            EXPECT_EQ(texts[1], texts[0]);
        }
    }
}

// A flush that cannot write the changes of released nodes keeps them: the nodes come back to RAM with the
// changed ones in place, the next flush writes them all, and a reload finds every change.
TEST(JSONStoreReleasedChangesTest, AFailedWriteOfReleasedNodesLosesNoChange)
{
    // An edit, a new node and a move are all pending when the write fails, so each kind of kept
    // change has to survive it.
    Ferrow::TemporaryDir dir;
    writeCanvas(dir.filePath("store"));
    OpenStore open(dir.filePath("store"));
    DocumentStorageJSONWorker& store = open.store;
    store.setAttributeSimple({{kDoc, note(3)}, "text"}, textValue("Edited"));
    store.addSingleNode({kDoc, "made"}, "note", "made", "group");
    store.setAttributeSimple({{kDoc, "made"}, "text"}, textValue("Made"));
    store.updateParent({kDoc, note(5)}, "group");

    const QString writing = JSONStorageDocument::nodedataFilename(store.jsonDocument(kDoc)->directory) + ".writing";
    // A directory now stands under the name the new file is written to, so the file can't be
    // opened. The directory inside it keeps the outer one from being removed as an empty
    // directory.
    ASSERT_TRUE(QDir().mkpath(writing + "/blocker"));
    EXPECT_EQ(store.flushChangesToDisk(), 1);
    // All 46 nodes are back in RAM, with the new one as the 47th; the move adds none.
    EXPECT_EQ(store.documentNodeCount(kDoc), kCanvasNodes + 1);
    // Later changes apply to the nodes in RAM.
    store.setAttributeSimple({{kDoc, "made"}, "text"}, textValue("Made again"));
    // A second failure in a row must not lose anything either, including the change made since the
    // first one.
    EXPECT_EQ(store.flushChangesToDisk(), 1);
    // With the directory gone the write can succeed. No change is made in between, so this flush
    // has only what the failed ones kept.
    ASSERT_TRUE(QDir(writing).removeRecursively());
    EXPECT_EQ(store.flushChangesToDisk(), 0);
    EXPECT_EQ(open.rewrites, 0);

    // A separate store is used because the first one still has the nodes in RAM and would answer
    // from there.
    DocumentStorageJSONWorker reloaded(dir.filePath("store"));
    reloaded.listAllDocuments([](const QByteArray&) { return testNodeTypes(); });
    const auto document = reloaded.loadNodeData(kDoc);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->findNode(note(3), false)->attribute("text")->asSimple()->value, textValue("Edited"));
    ASSERT_NE(document->findNode("made", false), nullptr);
    EXPECT_EQ(document->findNode("made", false)->attribute("text")->asSimple()->value, textValue("Made again"));
    EXPECT_EQ(document->findNode("made", false)->parentId, "group");
    EXPECT_EQ(document->findNode(note(5), false)->parentId, "group");
    // The move has to show on both sides, in the note's parent and in the group's set of children.
    EXPECT_TRUE(document->findNode("group", false)->childNodeGuids.contains(note(5)));
    EXPECT_EQ(document->nodeMap.size(), kCanvasNodes + 1);
}

// An asset that only a kept change names is found: the query writes the kept changes first, and the file is
// then read node by node, not back into RAM.
TEST(JSONStoreReleasedChangesTest, AnAssetNamedOnlyByAKeptChangeIsFound)
{
    Ferrow::TemporaryDir dir;
    writeCanvas(dir.filePath("store"));
    OpenStore open(dir.filePath("store"));
    // The length is given, so the id is exactly these two bytes and does not depend on where a
    // terminating zero falls.
    const QByteArray hash("\x0a\x0b", 2);
    open.store.setAttributeSimple({{kDoc, note(8)}, "image"}, assetValue(hash));
    EXPECT_EQ(open.store.documentsWithAsset(hash), QList<QByteArray>{kDoc});
    // Still fewer than 23 nodes in RAM: answering the query did not bring the canvas back.
    EXPECT_LT(open.store.documentNodeCount(kDoc), kCanvasNodes / 2);
    open.store.setAttributeSimple({{kDoc, note(8)}, "image"}, assetValue("\x0c"));
    // The first query has written the old id to the file, and the edit that replaces it is only
    // kept so far. If the file were read without that edit, the old id would still be found and
    // the new one missed.
    const QSet<QByteArray> assets = open.store.collectAssetIds();
    EXPECT_FALSE(assets.contains(hash));
    EXPECT_TRUE(assets.contains("\x0c"));
    EXPECT_LT(open.store.documentNodeCount(kDoc), kCanvasNodes / 2);
    EXPECT_EQ(open.rewrites, 0);
}

} // namespace
