/*
 * Writes documents to a temporary directory and reads them back, checking the bytes on disk, the
 * choice between a file and its backup, failed writes, and what odd or broken JSON leaves behind.
 * Many tests start from makeDocument(), save it, and look either at the raw file or at a second
 * document filled from it, so nothing kept in the first object's memory can hide a loss. Node
 * types have to be set before nodes are loaded, because node types and attribute names are checked
 * against them. The nodesChanged flag ties the tests together: a successful write clears it, a
 * failed one keeps it, and a load that drops nodes sets it.
 */
#include "JSONStoreTestSupport.h"
#include "core/DocumentState.h"
#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageDocument.h"
#include "documents/json/JSONStorageNode.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Korrin;
using namespace JSONStoreTest;
using Ferrow::Trace;

namespace {

// Serves both as the document id and as the directory name, so metadataFile() finds the files of
// makeDocument() without having the document.
const QByteArray kId = "4c8f3a10-2b7d-4e9a-8f61-0d5c2e7b9a34";

// The name is made to differ from the id, which matters where a name equal to the id is expected
// to share its text. Only the parent id is set here; the parent's set of children is not touched.
std::shared_ptr<JSONStorageNode> node(const QByteArray& id, const QByteArray& parent, const QByteArray& type)
{
    auto n = std::make_shared<JSONStorageNode>();
    n->guid = id;
    n->parentId = parent;
    n->type = type;
    n->name = "name-" + id;
    return n;
}

// Gives a file a chosen age, so the choice between a file and its backup depends on the test's
// numbers and not on how fast the two were written.
void setTime(const QString& path, time_t seconds)
{
    // The first entry is the access time and the second the modification time; both get whole
    // seconds.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and no
// files from another.
class JSONDocumentFilesTest : public ::testing::Test {
protected:
    // A document with a root, two children and one grandchild, with simple and vector attributes.
    std::shared_ptr<JSONStorageDocument> makeDocument()
    {
        auto d = std::make_shared<JSONStorageDocument>();
        d->id = kId;
        d->type = "json-test";
        // The quotes need escaping in JSON and the check mark takes three bytes in UTF-8 (e2 9c
        // 93), so the layout test covers both through the name.
        d->name = QStringLiteral("Plan \"A\" ✓");
        d->directory = dir.filePath(QString::fromLatin1(kId));
        d->setNodeTypes(testNodeTypes());
        auto root = node("r", "", "root");
        root->setAttributeSimple("title", textValue("Title"));
        d->addNode(root);
        auto a = node("a", "r", "note");
        a->setAttributeSimple("text", textValue("first"));
        // The eight bytes and the size 2 are stored side by side: the size is written as its own
        // field next to the Base64 values and must come back unchanged.
        a->setAttributeVector("points", QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 2);
        // These two bytes are the one asset id that nodeAssets() has to report, whether the nodes
        // are in memory or only in the file.
        a->setAttributeSimple("image", assetValue("\xab\xcd"));
        d->addNode(a);
        d->addNode(node("b", "r", "group"));
        d->addNode(node("b1", "b", "note"));
        d->setRootNodeId("r");
        // A changed document released in ActiveAutosave writes its node file. This state keeps the
        // files on disk down to those a test saves itself.
        d->state = DisabledAutosave;
        return d;
    }

    // Reads a document the way a fresh start would, with nothing taken from the one that wrote it.
    // Null means that either the metadata or the nodes failed to load, so callers assert on the
    // pointer before using it.
    std::shared_ptr<JSONStorageDocument> reload(const QString& directory)
    {
        auto d = std::make_shared<JSONStorageDocument>();
        d->directory = directory;
        // Covers the early return: a new document starts in ActiveAutosave, and after a refused
        // load no stored state has replaced that.
        d->state = DisabledAutosave;
        if (!d->loadMetadataFromFile(true))
            return nullptr;
        // Must come before the nodes are read, since a node whose type is unknown is refused.
        d->setNodeTypes(testNodeTypes());
        if (!d->loadNodedataFromFile())
            return nullptr;
        return d;
    }

    QString metadataFile() const { return JSONStorageDocument::metadataFilename(dir.filePath(QString::fromLatin1(kId))); }

    // Outlives the local documents of a test body, so a document that writes on release still
    // finds its directory.
    Ferrow::TemporaryDir dir;
};

// The whole text is compared, which fixes the alphabetical order of the keys, the indent of four
// spaces, the UTC times with three decimals and the final newline.
TEST_F(JSONDocumentFilesTest, MetadataFileHasTheFixedLayout)
{
    auto d = makeDocument();
    d->version = 0;
    // The largest 64-bit value. As a JSON number held in a double it would round to
    // 18446744073709551616, so size is written as a string.
    d->size = 18446744073709551615u;
    d->created = Ferrow::TimeStamp(QDateTime::fromString("2026-03-05T10:11:12.750Z", Qt::ISODateWithMs));
    // Given without milliseconds, yet written with ".000", so the time fields have one form.
    d->modified = Ferrow::TimeStamp(QDateTime::fromString("2026-03-06T00:00:01Z", Qt::ISODate));
    d->passwords.main.set("bcrypt", "$2a$12$abcdefghijklmnopqrstuv", "$2a$12$hash");
    ASSERT_TRUE(d->saveMetadata());
    EXPECT_EQ(readFile(metadataFile()), "{\n"
                                        "    \"created\": \"2026-03-05T10:11:12.750Z\",\n"
                                        "    \"id\": \"4c8f3a10-2b7d-4e9a-8f61-0d5c2e7b9a34\",\n"
                                        "    \"main_password_hash\": \"$2a$12$hash\",\n"
                                        "    \"main_password_salt\": \"$2a$12$abcdefghijklmnopqrstuv\",\n"
                                        "    \"main_password_scheme\": \"bcrypt\",\n"
                                        "    \"modified\": \"2026-03-06T00:00:01.000Z\",\n"
                                        "    \"name\": \"Plan \\\"A\\\" \xe2\x9c\x93\",\n"
                                        "    \"size\": \"18446744073709551615\",\n"
                                        "    \"state\": \"disabled_autosave\",\n"
                                        "    \"type\": \"json-test\",\n"
                                        "    \"version\": \"0\"\n"
                                        "}\n");
}

TEST_F(JSONDocumentFilesTest, NodeFileIsOneCompactLineWithTheRootLast)
{
    JSONStorageDocument d;
    d.id = kId;
    d.type = "json-test";
    d.directory = dir.filePath("single");
    // The quote in the id has to be escaped in three places: the node's id, its name and the
    // rootNodeId at the end.
    auto root = node("r\"1", "", "root");
    // Three bytes fill one Base64 group exactly, giving "AQID" without padding; the eight bytes of
    // the vector below leave two over and end in one "=".
    root->setAttributeSimple("title", "\x01\x02\x03");
    root->setAttributeVector("points", "abcdefgh", 2);
    d.addNode(root);
    d.setRootNodeId("r\"1");
    d.state = DisabledAutosave;
    ASSERT_TRUE(d.saveNodedata());
    EXPECT_FALSE(d.nodesChanged);
    EXPECT_EQ(readFile(d.nodedataFilename()),
              R"({"nodes":[{"attributes":[{"name":"title","value":"AQID"},{"name":"points","size":2,"values":"YWJjZGVmZ2g="}],)"
              R"("id":"r\"1","name":"name-r\"1","parentId":"","type":"root"}],"rootNodeId":"r\"1"})");
}

TEST_F(JSONDocumentFilesTest, DocumentReadBackEqualsTheOneWritten)
{
    auto d = makeDocument();
    d->version = 0;
    d->size = 1234;
    d->created = Ferrow::TimeStamp::fromSecondsI(1770000000);
    ASSERT_TRUE(d->save());
    auto back = reload(d->directory);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->id, d->id);
    EXPECT_EQ(back->name, d->name);
    EXPECT_EQ(back->type, d->type);
    EXPECT_EQ(back->state, DisabledAutosave);
    EXPECT_EQ(back->size, 1234u);
    EXPECT_EQ(back->created, d->created);
    // Neither makeDocument() nor save() sets a modification time, so the default stamp must come
    // back and not the time of saving or loading.
    EXPECT_EQ(back->modified, Ferrow::TimeStamp());
    EXPECT_EQ(back->rootNodeId, "r");
    // A load that had nothing to repair leaves nothing to write.
    EXPECT_FALSE(back->nodesChanged);

    // Times keep their milliseconds, as the document lists show them.
    const QDateTime modified(QDate(2026, 12, 19), QTime(19, 12, 48, 1), Qt::UTC);
    d->modified = Ferrow::TimeStamp::currentTime();
    d->created = Ferrow::TimeStamp(modified);
    ASSERT_TRUE(d->saveMetadata());
    back = reload(d->directory);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->created.asQDateTime(), modified);
    // Compared as QDateTime, which resolves milliseconds, because the file keeps three decimals
    // and any finer part of the current time is not stored.
    EXPECT_EQ(back->modified.asQDateTime(), d->modified.asQDateTime());
    ASSERT_EQ(back->nodeMap.size(), 4);
    // The node file holds parent ids and no child lists, so these sets show that the load rebuilt
    // the hierarchy: "a" and "b" name "r" as parent, "b1" names "b".
    EXPECT_EQ(back->findNode("r", false)->childNodeGuids, (QSet<QByteArray>{"a", "b"}));
    EXPECT_EQ(back->findNode("b", false)->childNodeGuids, (QSet<QByteArray>{"b1"}));
    const auto a = back->findNode("a", false);
    EXPECT_EQ(a->name, "name-a");
    EXPECT_EQ(a->attribute("text")->asSimple()->value, textValue("first"));
    ASSERT_NE(a->attribute("points")->asVector(), nullptr);
    EXPECT_EQ(a->attribute("points")->asVector()->size, 2u);
    EXPECT_EQ(a->attribute("points")->asVector()->values, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(back->nodeAssets(), (QSet<QByteArray>{"\xab\xcd"}));

    // Written again, the node file reads back to the same objects.
    back->directory = dir.filePath("again");
    back->setRootNodeId("r");
    ASSERT_TRUE(back->save());
    const QJsonObject first = QJsonDocument::fromJson(readFile(d->nodedataFilename())).object();
    const QJsonObject second = QJsonDocument::fromJson(readFile(back->nodedataFilename())).object();
    // Keys the nodes by id, so the comparison does not depend on the order in which the nodes were
    // written.
    const auto byId = [](const QJsonObject& o) {
        QMap<QString, QJsonObject> nodes;
        for (const auto& n : o.value("nodes").toArray())
            nodes.insert(n.toObject().value("id").toString(), n.toObject());
        return nodes;
    };
    EXPECT_EQ(byId(first), byId(second));
}

TEST_F(JSONDocumentFilesTest, ALoadedNodeSharesItsTextsWithItsTypeAndItsParent)
{
    // A node read from the file holds no copies of texts kept elsewhere: its type and attribute names
    // are the type definition's, its parent id the parent's id, a name equal to its id that id.
    auto d = makeDocument();
    // node() would name it "name-c"; the next line makes name and id equal, the case in which one
    // text should serve both.
    auto same = node("c", "r", "note");
    same->name = "c";
    d->addNode(same);
    ASSERT_TRUE(d->save());
    // Loaded by hand and not through reload(), because the pointer checks need the very type
    // definitions the document was given.
    auto back = std::make_shared<JSONStorageDocument>();
    back->directory = d->directory;
    ASSERT_TRUE(back->loadMetadataFromFile(true));
    const auto types = testNodeTypes();
    back->setNodeTypes(types);
    ASSERT_TRUE(back->loadNodedataFromFile());

    const ServerNodeTypeDefinition* note = types->findType("note");
    ASSERT_NE(note, nullptr);
    const auto a = back->findNode("a", false);
    const auto c = back->findNode("c", false);
    ASSERT_TRUE(a && c);
    // Pointers are compared, not texts: an equal text in a buffer of its own would fail here.
    // constData() does not detach, so looking does not break the sharing.
    EXPECT_EQ(a->type.constData(), note->name.constData());
    EXPECT_EQ(a->parentId.constData(), back->findNode("r", false)->guid.constData());
    EXPECT_EQ(c->name.constData(), c->guid.constData());
    // The counterpart: "name-a" differs from "a" and must have its own buffer.
    EXPECT_NE(a->name.constData(), a->guid.constData());
    ASSERT_EQ(a->attributes.size(), 3u);
    for (const auto& [name, value] : a->attributes)
        EXPECT_EQ(name.constData(), note->attributes.at(note->indexOfAttribute(name)).name.constData()) << name.constData();
}

// Id, name and type must be present and the state must be a known one, or the load fails. Version
// and size are more lenient: they never fail a load here, but count only as strings, so "12" gives
// size 12 while the number 12 gives 0, and "1.0.0" reads as version 0.
TEST_F(JSONDocumentFilesTest, MetadataFieldsAreReadByTheirRules)
{
    const struct {
        const char* what;
        QJsonObject object;
        bool loads;
        int32_t version;
        uint64_t size;
    } cases[] = {
        {"plain", {{"id", "i"}, {"name", "n"}, {"type", "t"}, {"state", "archived"}, {"version", "0"}, {"size", "12"}},
         true, 0, 12},
        {"version 1.0.0", {{"id", "i"}, {"name", "n"}, {"type", "t"}, {"state", "archived"}, {"version", "1.0.0"}}, true, 0, 0},
        {"numbers", {{"id", "i"}, {"name", "n"}, {"type", "t"}, {"state", "archived"}, {"version", 0}, {"size", 12}}, true, 0, 0},
        {"no version", {{"id", "i"}, {"name", "n"}, {"type", "t"}, {"state", "archived"}}, true, 0, 0},
        {"unknown state", {{"id", "i"}, {"name", "n"}, {"type", "t"}, {"state", "sleeping"}}, false, 0, 0},
        {"no name", {{"id", "i"}, {"type", "t"}, {"state", "archived"}}, false, 0, 0},
        {"no id", {{"name", "n"}, {"type", "t"}, {"state", "archived"}}, false, 0, 0},
        {"no type", {{"id", "i"}, {"name", "n"}, {"state", "archived"}}, false, 0, 0},
        {"id not a string", {{"id", 7}, {"name", "n"}, {"type", "t"}, {"state", "archived"}}, false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        // A new document for each case, so the zeros expected after a refused load are its own
        // defaults and not leftovers of the case before.
        JSONStorageDocument d;
        EXPECT_EQ(d.loadMetadataFromJSON(c.object, true), c.loads) << c.what;
        EXPECT_EQ(d.version, c.version) << c.what;
        EXPECT_EQ(d.size, c.size) << c.what;
    }
}

// Odd ids, types and password texts are written back whole, a zero byte and what follows it included.
TEST_F(JSONDocumentFilesTest, MetadataTextsWithOddBytesAreWrittenBackWhole)
{
    // Handled as a C string, this would shrink to "a"; the comparisons below would then miss the
    // zero and the "b".
    const QString zeroInside = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // One character long, so it counts as a present id, although a C string would see it as empty.
    const QString zeroOnly = QString(QChar(0));
    const QString zeroLast = QStringLiteral("4c8f3a10") + QChar(0);
    // Characters that JSON escapes or may escape, with two- and three-byte UTF-8 sequences among
    // them.
    const QString quoted = QStringLiteral("\"\\/\u00e9\u2713\t");
    for (const QString& odd : {zeroInside, zeroOnly, zeroLast, quoted}) {
        const QJsonObject object{{"id", odd}, {"name", "n"}, {"type", odd}, {"state", "archived"},
                                 {"main_password_scheme", odd}, {"main_password_salt", odd}, {"main_password_hash", odd}};
        JSONStorageDocument first;
        ASSERT_TRUE(first.loadMetadataFromJSON(object, false)) << odd.toUtf8().toHex().constData();
        const QJsonObject written = first.metadataJSON();
        for (const char* key : {"id", "type", "main_password_scheme", "main_password_salt", "main_password_hash"})
            EXPECT_EQ(written.value(QLatin1String(key)).toString(), odd) << key << " " << odd.toUtf8().toHex().constData();
        JSONStorageDocument second;
        ASSERT_TRUE(second.loadMetadataFromJSON(QJsonDocument::fromJson(QJsonDocument(written).toJson()).object(), false));
        EXPECT_EQ(second.id, odd.toUtf8());
        EXPECT_EQ(second.type, odd.toUtf8());
        EXPECT_EQ(second.passwords.password(MainPassword).hash(), odd.toUtf8());
    }
}

TEST_F(JSONDocumentFilesTest, TooNewVersionIsRefusedOnlyWithTheCheck)
{
    // "server-index" is at version 1.
    const QJsonObject object{{"id", "i"}, {"name", "n"}, {"type", "server-index"}, {"state", "archived"}, {"version", "2"}};
    JSONStorageDocument d;
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(d.loadMetadataFromJSON(object, true));
    EXPECT_EQ(trace.count("JSONStorageDocument::loadMetadataFromJSON # Too new version: 2 > 1 for server-index"), 1);
    // A refused load leaves the document as it was: no id, and the initial state instead of
    // "archived".
    EXPECT_TRUE(d.id.isEmpty());
    EXPECT_EQ(d.state, ActiveAutosave);
    EXPECT_TRUE(d.loadMetadataFromJSON(object, false));
    // Without the check the stored version is kept as read, not lowered to the current 1.
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(JSONStorageDocument::currentJSONVersion("server-index"), 1);
    EXPECT_EQ(JSONStorageDocument::currentJSONVersion("json-test"), 0);
}

TEST_F(JSONDocumentFilesTest, PasswordWithoutHashIsClearedAndNotWrittenBack)
{
    // The main password lacks its hash while the access password is complete, so clearing the one
    // must not touch the other.
    const QJsonObject object{{"id", "i"}, {"name", "n"}, {"type", "t"}, {"state", "active_autosave"},
                             {"main_password_scheme", "bcrypt"}, {"main_password_salt", "salt"},
                             {"access_password_scheme", "bcrypt"}, {"access_password_salt", "s2"},
                             {"access_password_hash", "h2"}};
    JSONStorageDocument d;
    ASSERT_TRUE(d.loadMetadataFromJSON(object, true));
    EXPECT_TRUE(d.passwords.password(MainPassword).salt().isEmpty());
    EXPECT_EQ(d.passwords.password(AccessPassword).hash(), "h2");
    const QJsonObject written = d.metadataJSON();
    EXPECT_FALSE(written.contains("main_password_salt"));
    EXPECT_EQ(written.value("access_password_salt"), QJsonValue("s2"));
}

TEST_F(JSONDocumentFilesTest, NothingIsWrittenWithoutTypeOrRoot)
{
    JSONStorageDocument d;
    d.directory = dir.filePath("empty");
    d.state = DisabledAutosave;
    EXPECT_FALSE(d.saveMetadata());
    EXPECT_FALSE(d.metadataFileExists());
    // True also means that there was nothing to write, so a caller cannot conclude from it that a
    // node file exists.
    EXPECT_TRUE(d.saveNodedata());
    EXPECT_FALSE(d.nodedataFileExists());
}

// The newer file wins, except that an empty or missing one loses whatever its time: in "main
// empty" the main file is newer (2000 against 1000) and the backup is still read.
TEST_F(JSONDocumentFilesTest, ReaderChoosesBetweenTheFileAndItsBackup)
{
    const QString main = metadataFile();
    const QString backup = main + ".backup";
    const QByteArray mainText = R"({"id":"i","name":"main","type":"t","state":"archived"})";
    const QByteArray backupText = R"({"id":"i","name":"backup","type":"t","state":"archived"})";
    const struct {
        const char* what;
        QByteArray main;
        QByteArray backup;
        time_t mainTime, backupTime;
        QString expectedName;
    } cases[] = {
        {"backup newer", mainText, backupText, 1000, 2000, "backup"},
        {"main newer", mainText, backupText, 2000, 1000, "main"},
        {"main empty", "", backupText, 2000, 1000, "backup"},
        {"backup empty", mainText, "", 1000, 1000, "main"},
        {"main missing", QByteArray(), backupText, 0, 1000, "backup"},
    };
    for (const auto& c : cases) {
        // Without this, "main missing" would find the main file of an earlier case.
        QFile::remove(main);
        QFile::remove(backup);
        // Null means that no file is made, while "" is not null and makes an empty one; the two
        // cases differ only in this.
        if (!c.main.isNull()) {
            writeFile(main, c.main);
            // Has to follow the write, which sets the modification time itself.
            setTime(main, c.mainTime);
        }
        writeFile(backup, c.backup);
        setTime(backup, c.backupTime);
        JSONStorageDocument d;
        d.directory = QFileInfo(main).absolutePath();
        d.loadMetadataFromFile(true);
        EXPECT_EQ(d.name, c.expectedName) << c.what;
    }

    QFile::remove(main);
    QFile::remove(backup);
    JSONStorageDocument d;
    d.directory = QFileInfo(main).absolutePath();
    TestSupport::TraceCapture trace;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(d.loadMetadataFromFile(true));
    // With neither file there the load must give up promptly; a reader that waits a second or
    // longer fails here.
    EXPECT_LT(timer.elapsed(), 900);
    EXPECT_EQ(trace.lines(Trace::Warning).size(), 1u) << trace.text().constData();
    EXPECT_EQ(trace.count("JSONStorageDocument::loadMetadataFromFile # Could not open"), 1);
}

// The metadata file cannot be replaced while a directory stands in its place; the backup takes the text.
TEST_F(JSONDocumentFilesTest, FailedMetadataWriteFallsBackToTheBackupFile)
{
    auto d = makeDocument();
    // Puts a directory with something in it at the file's path, so the path can be neither opened
    // for writing nor replaced by a rename.
    QDir().mkpath(metadataFile() + "/blocker");
    ASSERT_TRUE(d->saveMetadata());
    EXPECT_TRUE(QFileInfo(metadataFile() + ".backup").isFile());
    JSONStorageDocument back;
    back.directory = d->directory;
    // The reader has to pass over the directory at the main path and take the backup.
    EXPECT_TRUE(back.loadMetadataFromFile(true));
    EXPECT_EQ(back.name, d->name);
}

TEST_F(JSONDocumentFilesTest, FailedNodeWriteKeepsTheChangeForTheNextFlush)
{
    auto d = makeDocument();
    QDir().mkpath(d->nodedataFilename() + "/blocker");
    // Unlike the metadata, which is reported as saved through its backup, a failed node write is
    // reported as a failure, and the flag stays set so that the next save tries again.
    EXPECT_FALSE(d->saveNodedata());
    EXPECT_TRUE(d->nodesChanged);
    // Removes the directory itself as well as its contents, which frees the path for the file.
    QDir(d->nodedataFilename()).removeRecursively();
    EXPECT_TRUE(d->saveNodedata());
    EXPECT_FALSE(d->nodesChanged);
}

TEST_F(JSONDocumentFilesTest, NodeFileProblemsAndWhatTheyLeave)
{
    // Hands back the document along with the result, so a test can also look at what the load left
    // in it.
    const auto load = [&](const QByteArray& text) {
        auto d = std::make_shared<JSONStorageDocument>();
        d->setNodeTypes(testNodeTypes());
        const bool ok = d->loadNodedataFromJSON(QJsonDocument::fromJson(text).object());
        return std::make_pair(ok, d);
    };
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(load(R"({"nodes":[],"rootNodeId":"r"})").first);
    EXPECT_FALSE(load(R"({"nodes":[{"id":"r","type":"alien"}],"rootNodeId":"r"})").first);
    EXPECT_EQ(trace.count("JSONStorageNode::fromJsonObject # Unknown node type alien"), 1);
    // The root node is there, but without a root id nothing says which node it is, so the load is
    // refused.
    EXPECT_FALSE(load(R"({"nodes":[{"id":"r","type":"root"}],"rootNodeId":""})").first);
    EXPECT_EQ(trace.count("JSONStorageDocument::loadNodedataFromJSON # Empty root node id"), 1);

    // Unknown attributes are skipped, an empty name becomes a UUID, later duplicates win in place.
    const auto [ok, d] = load(R"({"nodes":[
        {"id":"r","type":"root","name":"first","attributes":[]},
        {"id":"r","type":"root","name":"","attributes":[
            {"name":"title","value":"AQ=="},{"name":"colour","value":"AA=="},{"name":"title","value":"Ag=="}]}],
        "rootNodeId":"r"})");
    EXPECT_TRUE(ok);
    // Skipped attributes and repeated entries do not mark the document as changed; dropped nodes,
    // in the tests below, do.
    EXPECT_FALSE(d->nodesChanged);
    const auto r = d->findNode("r", false);
    // The length of a UUID as text without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(r->name.size(), 36);
    EXPECT_EQ(r->attributes.size(), 1u);
    // "AQ==" is the byte 01 and "Ag==" the byte 02; the second title replaces the first, which is
    // why one attribute is left.
    EXPECT_EQ(r->attribute("title")->asSimple()->value, "\x02");
    EXPECT_EQ(trace.count("Skipping unknown attribute [colour] on node type [root]"), 1);
}

// A node whose parent is missing can never be shown; it goes with its subtree, the rest loads.
TEST_F(JSONDocumentFilesTest, NodesWithoutParentAreDroppedWithTheirSubtree)
{
    auto d = std::make_shared<JSONStorageDocument>();
    d->setNodeTypes(testNodeTypes());
    TestSupport::TraceCapture trace;
    EXPECT_TRUE(d->loadNodedataFromJSON(QJsonDocument::fromJson(R"({"nodes":[
        {"id":"r","type":"root"},{"id":"a","parentId":"r","type":"note"},
        {"id":"o","parentId":"gone","type":"group"},{"id":"o1","parentId":"o","type":"note"}],
        "rootNodeId":"r"})").object()));
    // "o" names a parent that does not exist. "o1" has its parent in the file, yet goes as well,
    // because that parent is dropped.
    EXPECT_EQ(QSet<QByteArray>(d->nodeMap.keyBegin(), d->nodeMap.keyEnd()), (QSet<QByteArray>{"r", "a"}));
    EXPECT_EQ(trace.count("Missing parent gone when creating hierarchy"), 1) << trace.text().constData();
    // Set so that the next save writes the file without the dropped nodes.
    EXPECT_TRUE(d->nodesChanged);
}

// A node stored without a parent that is not the root (a subtree detached from the tree) is no second
// root: it goes with its subtree, and the file is written again without it.
TEST_F(JSONDocumentFilesTest, ANodeWithoutParentThatIsNotTheRootIsDroppedWithItsSubtree)
{
    // "o" has an empty parent id and "p" has none at all; both are treated alike. "r" has an empty
    // one too, but stays because rootNodeId names it.
    auto d = std::make_shared<JSONStorageDocument>();
    d->setNodeTypes(testNodeTypes());
    TestSupport::TraceCapture trace;
    EXPECT_TRUE(d->loadNodedataFromJSON(QJsonDocument::fromJson(R"({"nodes":[
        {"id":"r","parentId":"","type":"root"},{"id":"a","parentId":"r","type":"note"},
        {"id":"o","parentId":"","type":"group"},{"id":"o1","parentId":"o","type":"note"},
        {"id":"p","type":"note"}],
        "rootNodeId":"r"})").object()));
    EXPECT_EQ(QSet<QByteArray>(d->nodeMap.keyBegin(), d->nodeMap.keyEnd()), (QSet<QByteArray>{"r", "a"}));
    EXPECT_EQ(trace.count("Node o has no parent and is not the root"), 1) << trace.text().constData();
    EXPECT_EQ(trace.count("Node p has no parent and is not the root"), 1) << trace.text().constData();
    EXPECT_EQ(trace.count("Dropping node o1 without parent"), 1) << trace.text().constData();
    EXPECT_TRUE(d->nodesChanged);
}

TEST_F(JSONDocumentFilesTest, SnapshotTextsAreUncompressedOrRefused)
{
    const QJsonObject object{{"id", "x"}};
    // qCompress() puts a four-byte length before the zlib data. Plain JSON lacks both, so below it
    // is refused with an empty object instead of being read as it is.
    EXPECT_EQ(JSONStorageDocument::compressedJSONToObject(qCompress(QJsonDocument(object).toJson())), object);
    TestSupport::TraceCapture trace;
    EXPECT_TRUE(JSONStorageDocument::compressedJSONToObject(QJsonDocument(object).toJson()).isEmpty());
    EXPECT_TRUE(JSONStorageDocument::compressedJSONToObject(QByteArray()).isEmpty());
    // The text counted stops before the reason, so it matches each of the two refusals whatever
    // they say.
    EXPECT_EQ(trace.count("JSONStorageDocument::compressedJSONToObject # "), 2);
}

TEST_F(JSONDocumentFilesTest, AssetsOfADocumentNotInMemoryComeFromItsNodeFile)
{
    auto d = makeDocument();
    ASSERT_TRUE(d->save());
    // Only the metadata is loaded, so the asset id can come from nowhere but the node file on
    // disk.
    JSONStorageDocument listed;
    listed.directory = d->directory;
    ASSERT_TRUE(listed.loadMetadataFromFile(true));
    // The node file is read against these types even when only the assets are wanted.
    listed.setNodeTypes(testNodeTypes());
    EXPECT_EQ(listed.nodeAssets(), (QSet<QByteArray>{"\xab\xcd"}));

    JSONStorageDocument missing;
    missing.directory = dir.filePath("nothing");
    missing.setNodeTypes(testNodeTypes());
    TestSupport::TraceCapture trace;
    QElapsedTimer timer;
    timer.start();
    // A node file that cannot be opened gives an empty set, with a single message and no long
    // wait.
    EXPECT_TRUE(missing.nodeAssets().isEmpty());
    EXPECT_LT(timer.elapsed(), 900);
    EXPECT_EQ(trace.count("Could not open"), 1);
}

TEST_F(JSONDocumentFilesTest, ReleasingAnActiveChangedDocumentWritesIt)
{
    auto active = makeDocument();
    active->state = ActiveAutosave;
    // Taken now, because the document is gone once the pointer is reset.
    const QString activeFile = active->nodedataFilename();
    active->saveMetadata();
    active.reset();
    EXPECT_TRUE(QFileInfo::exists(activeFile));

    auto disabled = makeDocument();
    // A directory of its own: in the shared one the file written by the active document would be
    // found, and the check below would fail.
    disabled->directory = dir.filePath("disabled");
    const QString disabledFile = disabled->nodedataFilename();
    // The nodes were never saved, and in DisabledAutosave the release must not write them either.
    disabled.reset();
    EXPECT_FALSE(QFileInfo::exists(disabledFile));
}

} // namespace
