#include "JSONStoreTestSupport.h"
#include "core/DocumentState.h"
#include "support/StubDocumentHost.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/documents/DropRecordingOperator.h"

#include "storage/json/DocumentStorageJSON.h"
#include "documents/json/JSONStorageDocument.h"

#include "brisko/ValueTypeId.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "ferrow/TemporaryDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace Korrin;
using namespace JSONStoreTest;

namespace {

const QByteArray kDoc = "5d2c8e41-7a3f-4b6e-9c10-8e4f2a6d1b77";
const QByteArray kSecond = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr uint32_t kServer = ServerDataLock::kServerClientId;
constexpr uint32_t kFloats = Brisko::ValueTypeId::Float | 0x1000000;

QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

// A store on a temporary root with its documents registry and a stand-in server, on this (main)
// thread; the main executor is run while a test waits.
class DocumentStorageJSONTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeTestDefinitions(definitions.path()));
        openStore();
    }

    void TearDown() override
    {
        store.reset();
        main->drain();
    }

    QString root() const { return dir.filePath("store"); }
    QString documentDir(const QByteArray& id) const { return root() + '/' + QString::fromLatin1(id); }
    QString nodeFile(const QByteArray& id) const { return JSONStorageDocument::nodedataFilename(documentDir(id)); }

    void openStore()
    {
        documents = std::make_shared<ServerDocuments>(host);
        ASSERT_TRUE(documents->loadDocumentTypes(definitions.path()));
        store = std::make_shared<DocumentStorageJSON>(main, host->typeRegistry(), host, root());
        host->setStorage(store);
    }

    // The server's release of the store, then a new store on the same root, listed.
    void restart()
    {
        store.reset();
        main->drain();
        openStore();
        list();
    }

    bool waitWhileRunning(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return TestSupport::waitFor(
            [&] {
                main->run();
                return condition();
            },
            timeout);
    }

    template <typename T>
    T await(Futures::Future<T> future)
    {
        EXPECT_TRUE(waitWhileRunning([&] { return future.isReady(); }));
        return std::move(future).value();
    }

    void list() { await(store->listAllDocumentsFromStorage(documents)); }

    // Everything queued on the store so far has run.
    void settle() { await(store->documentsWithAsset("none")); }

    std::shared_ptr<ServerDocument> load(const QByteArray& id)
    {
        const std::shared_ptr<ServerDocument> document = documents->findDocumentById(id);
        EXPECT_TRUE(document) << id.constData();
        if (!document)
            return nullptr;
        document->loadFromStorage(store);
        EXPECT_TRUE(waitWhileRunning([&] { return !document->isLoading(); }));
        return document;
    }

    std::shared_ptr<ServerNode> node(ServerDocument& document, const QByteArray& guid, const QByteArray& type,
                                     const QByteArray& name)
    {
        auto n = std::make_shared<ServerNode>(&document);
        n->guid = guid;
        n->type = type;
        n->name = name;
        return n;
    }

    static std::shared_ptr<ServerAttributeSimple> text(ServerDocument& document, const QByteArray& name, const QString& value)
    {
        return std::make_shared<ServerAttributeSimple>(&document, name, textValue(value), Brisko::ValueTypeId::Text);
    }

    // A new stored document recorded through the registry: a root, a note with text, image and
    // points, a group holding a note.
    std::shared_ptr<ServerDocument> createDocument(const QByteArray& id, DocumentState state = ActiveAutosave)
    {
        auto document = ServerDocument::create(host->typeRegistry(), host);
        document->setId(id);
        document->setName(QStringLiteral("Plans"));
        document->setDocumentType("json-test");
        document->setDocumentState(state);
        document->setCreatedTimestamp(Ferrow::TimeStamp::fromSecondsI(1'700'000'000));
        auto top = node(*document, id + "-root", "root", "root");
        top->addChildAttribute(text(*document, "title", "Title"), false);
        auto note = node(*document, id + "-note", "note", "n1");
        note->addChildAttribute(text(*document, "text", "Hello"), false);
        note->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "image", assetValue("\x0a\x0b"),
                                                                        Brisko::ValueTypeId::Asset),
                                false);
        note->addChildAttribute(
            std::make_shared<ServerAttributeVectorContainer>(document.get(), "points", floats({1, 2, 3}), 3, kFloats), false);
        auto group = node(*document, id + "-group", "group", "g");
        group->addChildNode(node(*document, id + "-inner", "note", "inner"), false);
        top->addChildNode(note, false);
        top->addChildNode(group, false);
        document->setRootNode(top);
        document->setStored(true);
        EXPECT_TRUE(documents->addDocument(document, true));
        return document;
    }

    // Changes of every kind through the live model, each reaching the store as its own operation.
    static void changeThroughTheModel(ServerDocument& document)
    {
        const std::shared_ptr<ServerNode> top = document.rootNode();
        const std::shared_ptr<ServerNode> note = top->childNode("n1");
        note->childAttribute("text")->asSimpleAttribute()->setSerializedValue(textValue("Changed"), kServer);
        top->setAttributeValue<QString>("title", QStringLiteral("New title"));
        ServerAttributeVectorContainer* points = note->childAttribute("points")->asVectorContainerAttribute();
        ASSERT_TRUE(points->elementInsert(1, floats({9}), kServer));
        ASSERT_TRUE(points->elementChange(3, floats({7}), kServer));
        ASSERT_TRUE(points->elementErase(0, kServer));
        auto extra = std::make_shared<ServerNode>(&document);
        extra->guid = document.id() + "-extra";
        extra->type = "group";
        extra->name = "extra";
        extra->addChildAttribute(text(document, "label", "Added"), false);
        note->addChildNode(extra, true);
        note->addChildAttribute(
            std::make_shared<ServerAttributeSimple>(&document, "image", assetValue("\x0c"), Brisko::ValueTypeId::Asset),
            true);
        const std::shared_ptr<ServerNode> inner = top->childNode("g")->childNode("inner");
        inner->changeParentNode(top);
        const std::shared_ptr<ServerNode> group = top->childNode("g");
        top->removeChildNode("g");
        document.nodeDeleted(group);
    }

    Ferrow::TemporaryDir dir;
    Ferrow::TemporaryDir definitions;
    std::shared_ptr<MainThreadExecutor> main = std::make_shared<MainThreadExecutor>();
    std::shared_ptr<TestSupport::StubDocumentHost> host = std::make_shared<TestSupport::StubDocumentHost>(main.get());
    std::shared_ptr<ServerDocuments> documents;
    std::shared_ptr<DocumentStorageJSON> store;
};

TEST_F(DocumentStorageJSONTest, LiveChangesAreFlushedAndReloadEqualNodeByNode)
{
    list();
    const auto document = createDocument(kDoc);
    changeThroughTheModel(*document);
    const QList<QByteArray> expected = describeTree(document->rootNode());
    ASSERT_EQ(expected.size(), 9) << expected.join('\n').toStdString();

    EXPECT_EQ(await(store->flushChangesToDisk()), 0);
    const QByteArray flushed = readFile(nodeFile(kDoc));
    restart();
    // The flush had written everything: the release of the store found nothing left to write.
    EXPECT_EQ(readFile(nodeFile(kDoc)), flushed);
    const auto reloaded = load(kDoc);
    ASSERT_TRUE(reloaded->rootNode());
    EXPECT_EQ(describeTree(reloaded->rootNode()), expected);
    EXPECT_EQ(reloaded->name(), QStringLiteral("Plans"));
    EXPECT_EQ(reloaded->createdTimestamp().raw(), document->createdTimestamp().raw());
    EXPECT_EQ(reloaded->documentStorage(), store);
}

// A write group hands its operations to the store thread at its outermost end; a flush or the release
// of the store while a group is open still finds everything queued before it, in order.
TEST_F(DocumentStorageJSONTest, AnOpenWriteGroupIsStoredInOrderByAFlushAndByTheRelease)
{
    list();
    const auto document = createDocument(kDoc);
    settle();
    store->beginWriteGroup();
    store->beginWriteGroup();
    changeThroughTheModel(*document);
    store->endWriteGroup();
    const QList<QByteArray> expected = describeTree(document->rootNode());
    EXPECT_EQ(await(store->flushChangesToDisk()), 0);
    const QByteArray flushed = readFile(nodeFile(kDoc));
    store->endWriteGroup();
    // Unpaired ends change nothing.
    store->endWriteGroup();
    restart();
    EXPECT_EQ(readFile(nodeFile(kDoc)), flushed);
    const auto reloaded = load(kDoc);
    ASSERT_TRUE(reloaded->rootNode());
    EXPECT_EQ(describeTree(reloaded->rootNode()), expected);

    store->beginWriteGroup();
    reloaded->rootNode()->setAttributeValue<QString>("title", QStringLiteral("Released in a group"));
    const QList<QByteArray> released = describeTree(reloaded->rootNode());
    restart();
    EXPECT_EQ(describeTree(load(kDoc)->rootNode()), released);
}

TEST_F(DocumentStorageJSONTest, ReleasingTheStoreWritesEveryChangedDocument)
{
    list();
    const auto first = createDocument(kDoc);
    const auto second = createDocument(kSecond);
    settle();
    changeThroughTheModel(*first);
    changeThroughTheModel(*second);
    const QList<QByteArray> expectedFirst = describeTree(first->rootNode());
    const QList<QByteArray> expectedSecond = describeTree(second->rootNode());

    restart();
    EXPECT_EQ(describeTree(load(kDoc)->rootNode()), expectedFirst);
    EXPECT_EQ(describeTree(load(kSecond)->rootNode()), expectedSecond);
    // A released store stores nothing more and says so.
    TestSupport::TraceCapture trace;
    auto orphaned = store;
    EXPECT_EQ(orphaned->shutdown(), 0);
    orphaned->deleteDocument(first);
    EXPECT_EQ(trace.count("The store is shut down"), 1);
}

TEST_F(DocumentStorageJSONTest, TheTimerWritesChangedNodesWithinItsInterval)
{
    list();
    const auto document = createDocument(kDoc);
    settle();
    const QByteArray before = readFile(nodeFile(kDoc));
    document->rootNode()->setAttributeValue<QString>("title", QStringLiteral("By the timer"));
    settle();
    EXPECT_EQ(readFile(nodeFile(kDoc)), before);
    EXPECT_TRUE(waitWhileRunning([&] { return readFile(nodeFile(kDoc)) != before; },
                                 std::chrono::milliseconds(3 * DocumentStorageJSON::kFlushIntervalMs)));
    EXPECT_TRUE(readFile(nodeFile(kDoc)).contains(textValue("By the timer").toBase64()));
}

TEST_F(DocumentStorageJSONTest, UnloadingAnActiveDocumentWritesItAndTheNextLoadReadsItBack)
{
    list();
    const auto document = createDocument(kDoc);
    changeThroughTheModel(*document);
    const QList<QByteArray> expected = describeTree(document->rootNode());
    const uint32_t loads = store->serverDocumentLoadsFromStorageCount();
    document->checkForRemovingFromRAM();
    ASSERT_FALSE(document->rootNode());
    settle();
    EXPECT_TRUE(readFile(nodeFile(kDoc)).contains(textValue("Changed").toBase64()));

    // Two loads in a row read once.
    store->loadDocumentFromStorage(document);
    store->loadDocumentFromStorage(document);
    ASSERT_TRUE(waitWhileRunning([&] { return !document->isLoading(); }));
    EXPECT_EQ(describeTree(document->rootNode()), expected);
    settle();
    main->run();
    EXPECT_EQ(store->serverDocumentLoadsFromStorageCount(), loads + 1);
}

// A loaded document's stored nodes leave the store's RAM once its live tree is built; the next change is
// written from the file and the changed node, exactly as a store that had kept them writes it.
TEST_F(DocumentStorageJSONTest, ALoadedDocumentsNodesLeaveTheStoreAndItsNextChangeWritesWhatAKeptCopyWould)
{
    list();
    const auto created = createDocument(kDoc);
    // Enough siblings that an order other than the file's shows in the written text.
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "extra-" + QByteArray::number(i);
        auto extra = node(*created, kDoc + "-" + name, "note", name);
        extra->addChildAttribute(text(*created, "text", QString::fromLatin1(name)), false);
        created->rootNode()->addChildNode(extra, true);
    }
    restart();
    const QByteArray stored = readFile(nodeFile(kDoc));

    const auto document = load(kDoc);
    ASSERT_TRUE(document->rootNode());
    EXPECT_EQ(await(store->storedNodeCount(kDoc)), 0);
    EXPECT_EQ(await(store->flushChangesToDisk()), 0);
    EXPECT_EQ(readFile(nodeFile(kDoc)), stored);

    // The same change applied to the file's nodes as the store kept them after a load.
    JSONStorageDocument kept;
    kept.directory = documentDir(kDoc);
    kept.setNodeTypes(testNodeTypes());
    ASSERT_TRUE(kept.loadNodedataFromFile());
    ASSERT_TRUE(kept.findNode(kDoc + "-note", true)->setAttributeSimple("text", textValue("Changed")));
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    kept.nodesJSON(expected);
    kept.nodesChanged = false;

    document->rootNode()->childNode("n1")->childAttribute("text")->asSimpleAttribute()->setSerializedValue(
        textValue("Changed"), kServer);
    EXPECT_EQ(await(store->flushChangesToDisk()), 0);
    EXPECT_EQ(readFile(nodeFile(kDoc)), expected.data());
    // Only the changed note is held; the others stay in the file.
    EXPECT_EQ(await(store->storedNodeCount(kDoc)), 1);
}

// A document written live keeps its stored nodes only until a flush finds them written and unchanged for the
// quiet time (none here); its next change reads them back from the file, so it writes the very file that a
// store which had kept them writes, and a restart finds every change.
TEST_F(DocumentStorageJSONTest, ALiveDocumentsNodesLeaveOnceWrittenAndQuietAndItsNextChangeWritesWhatAKeptCopyWould)
{
    QByteArray keptFile;
    for (const bool quietFirst : {false, true}) {
        SCOPED_TRACE(quietFirst ? "left the store before the change" : "kept by the store");
        store->setQuietReleaseTime(std::chrono::milliseconds(0));
        list();
        const auto document = createDocument(kDoc);
        // Enough siblings that an order other than the kept copy's shows in the written text.
        for (int i = 0; i < 40; ++i) {
            const QByteArray name = "extra-" + QByteArray::number(i);
            auto extra = node(*document, kDoc + "-" + name, "note", name);
            extra->addChildAttribute(text(*document, "text", QString::fromLatin1(name)), false);
            document->rootNode()->addChildNode(extra, true);
        }
        EXPECT_EQ(await(store->flushChangesToDisk()), 0);
        const QByteArray written = readFile(nodeFile(kDoc));
        EXPECT_EQ(await(store->storedNodeCount(kDoc)), 44);
        if (quietFirst) {
            EXPECT_EQ(await(store->flushChangesToDisk()), 0);
            EXPECT_EQ(await(store->storedNodeCount(kDoc)), 0);
            EXPECT_EQ(readFile(nodeFile(kDoc)), written);
        }

        changeThroughTheModel(*document);
        const QList<QByteArray> expected = describeTree(document->rootNode());
        EXPECT_EQ(await(store->flushChangesToDisk()), 0);
        // Released before the change, the store holds only the nodes it touched: the root, the note, the
        // group made under it and the group moved.
        EXPECT_EQ(await(store->storedNodeCount(kDoc)), quietFirst ? 4 : 44);
        if (quietFirst)
            EXPECT_EQ(readFile(nodeFile(kDoc)), keptFile);
        else
            keptFile = readFile(nodeFile(kDoc));
        // Quiet again, the nodes leave once more; the release of the store writes nothing over the file.
        EXPECT_EQ(await(store->flushChangesToDisk()), 0);
        EXPECT_EQ(await(store->storedNodeCount(kDoc)), 0);
        restart();
        store->setQuietReleaseTime(std::chrono::milliseconds(0));
        EXPECT_EQ(readFile(nodeFile(kDoc)), keptFile);
        const auto reloaded = load(kDoc);
        ASSERT_TRUE(reloaded->rootNode());
        EXPECT_EQ(describeTree(reloaded->rootNode()), expected);
        // Loaded, the nodes are in the file only; a change holds the node it changes, and once quiet it leaves
        // again.
        EXPECT_EQ(await(store->storedNodeCount(kDoc)), 0);
        reloaded->rootNode()->setAttributeValue<QString>("title", QStringLiteral("After the load"));
        EXPECT_EQ(await(store->flushChangesToDisk()), 0);
        EXPECT_EQ(await(store->storedNodeCount(kDoc)), 1);
        EXPECT_EQ(await(store->flushChangesToDisk()), 0);
        EXPECT_EQ(await(store->storedNodeCount(kDoc)), 0);
        store.reset();
        main->drain();
        ASSERT_TRUE(QDir(root()).removeRecursively());
        openStore();
    }
}

// Changes of every kind reach a document whose stored nodes left RAM after its load, and an unload
// without a change leaves its file as it is; each reload gives the live tree node by node.
TEST_F(DocumentStorageJSONTest, ChangesOfEveryKindAfterALoadAndAnUnchangedUnloadReloadEqualNodeByNode)
{
    list();
    createDocument(kDoc);
    restart();
    const QByteArray stored = readFile(nodeFile(kDoc));
    auto document = load(kDoc);
    const QList<QByteArray> loaded = describeTree(document->rootNode());
    document->checkForRemovingFromRAM();
    ASSERT_FALSE(document->rootNode());
    settle();
    EXPECT_EQ(readFile(nodeFile(kDoc)), stored);

    document = load(kDoc);
    ASSERT_TRUE(document->rootNode());
    EXPECT_EQ(describeTree(document->rootNode()), loaded);
    EXPECT_EQ(await(store->storedNodeCount(kDoc)), 0);
    changeThroughTheModel(*document);
    const QList<QByteArray> expected = describeTree(document->rootNode());
    restart();
    const auto reloaded = load(kDoc);
    ASSERT_TRUE(reloaded->rootNode());
    EXPECT_EQ(describeTree(reloaded->rootNode()), expected);
}

// The node file of a loaded document is damaged or removed from outside before its first change: the
// read-back fails, and the document is written anew from its live tree with that change and the next ones.
TEST_F(DocumentStorageJSONTest, ANodeFileLostAfterTheLoadIsWrittenAnewFromTheLiveTree)
{
    for (const QByteArray& damage : {QByteArray("{\"nodes\": ["), QByteArray()}) {
        SCOPED_TRACE(damage.isEmpty() ? "removed" : "cut short");
        list();
        createDocument(kDoc);
        restart();
        const auto document = load(kDoc);
        ASSERT_TRUE(document->rootNode());
        EXPECT_EQ(await(store->storedNodeCount(kDoc)), 0);
        if (damage.isEmpty())
            ASSERT_TRUE(QFile::remove(nodeFile(kDoc)));
        else
            writeFile(nodeFile(kDoc), damage);

        TestSupport::TraceCapture trace;
        document->rootNode()->childNode("g")->childNode("inner")->setAttributeValue<QString>("text", QStringLiteral("After the damage"));
        settle();
        changeThroughTheModel(*document);
        const QList<QByteArray> expected = describeTree(document->rootNode());
        settle();
        EXPECT_EQ(await(store->flushChangesToDisk()), 0);
        EXPECT_EQ(trace.count("the document is written anew from its live tree"), 1);
        restart();
        const auto reloaded = load(kDoc);
        ASSERT_TRUE(reloaded->rootNode());
        EXPECT_EQ(describeTree(reloaded->rootNode()), expected);
        store.reset();
        main->drain();
        ASSERT_TRUE(QDir(root()).removeRecursively());
        openStore();
    }
}

TEST_F(DocumentStorageJSONTest, ListingSkipsWhatCannotBeReadAndLeavesItUntouched)
{
    list();
    createDocument(kDoc);
    settle();
    const QByteArray info = readFile(JSONStorageDocument::metadataFilename(documentDir(kDoc)));
    const QByteArray nodes = readFile(nodeFile(kDoc));
    struct Damaged {
        QByteArray id;
        QByteArray info;
        QByteArray nodes;
    };
    const QByteArray newer = QByteArray(info).replace("\"version\": \"0\"", "\"version\": \"7\"");
    ASSERT_NE(newer, info);
    const QList<Damaged> damaged = {
        {"11111111-1111-4111-8111-111111111111", "{\"id\": \"cut", nodes},
        {"22222222-2222-4222-8222-222222222222", QByteArray(info).replace(kDoc, "22222222-2222-4222-8222-222222222222"), {}},
        {"33333333-3333-4333-8333-333333333333", {}, nodes},
        {"44444444-4444-4444-8444-444444444444", QByteArray(newer).replace(kDoc, "44444444-4444-4444-8444-444444444444"),
         nodes},
    };
    for (const Damaged& d : damaged) {
        if (!d.info.isEmpty())
            writeFile(JSONStorageDocument::metadataFilename(documentDir(d.id)), d.info);
        if (!d.nodes.isEmpty())
            writeFile(nodeFile(d.id), d.nodes);
    }

    TestSupport::TraceCapture trace;
    restart();
    ASSERT_EQ(documents->documents().size(), 1u);
    EXPECT_EQ(documents->documents().front()->id(), kDoc);
    EXPECT_FALSE(documents->dbListingInProgress());
    EXPECT_EQ(trace.count("Skipping local canvas in " + documentDir(damaged[0].id).toUtf8()), 1);
    EXPECT_EQ(trace.count("Missing node data for document 22222222-2222-4222-8222-222222222222, skipping"), 1);
    EXPECT_EQ(trace.count("33333333-3333-4333-8333-333333333333"), 0);
    EXPECT_EQ(trace.count("Skipping local canvas in " + documentDir(damaged[3].id).toUtf8()), 1);
    for (const Damaged& d : damaged) {
        EXPECT_EQ(readFile(JSONStorageDocument::metadataFilename(documentDir(d.id))), d.info.isEmpty() ? "<missing>" : d.info);
        EXPECT_EQ(readFile(nodeFile(d.id)), d.nodes.isEmpty() ? "<missing>" : d.nodes);
    }
    EXPECT_TRUE(load(kDoc)->rootNode());
}

TEST_F(DocumentStorageJSONTest, MetadataChangesAreWrittenAtOnceAndADeletedDocumentStaysGone)
{
    list();
    const auto document = createDocument(kDoc);
    const auto deleted = createDocument(kSecond);
    document->setName(QStringLiteral("Renamed"));
    store->saveDocumentName(document);
    document->passwords().access.set("bcrypt", "salt", "hash");
    store->saveDocumentPassword(document, AccessPassword);
    document->setSize(777);
    document->changeDocumentState(DisabledAutosave, NoStateChangeFlags);
    documents->deleteDocument(deleted);
    settle();
    EXPECT_FALSE(QFileInfo::exists(documentDir(kSecond)));
    const QByteArray info = readFile(JSONStorageDocument::metadataFilename(documentDir(kDoc)));

    restart();
    // Nothing was left for the release of the store to write.
    EXPECT_EQ(readFile(JSONStorageDocument::metadataFilename(documentDir(kDoc))), info);
    ASSERT_EQ(documents->documents().size(), 1u);
    const auto listed = documents->documents().front();
    EXPECT_EQ(listed->name(), QStringLiteral("Renamed"));
    EXPECT_EQ(listed->passwords().access.hash(), "hash");
    EXPECT_EQ(listed->size(), 777u);
    EXPECT_EQ(listed->documentState(), DisabledAutosave);
    EXPECT_TRUE(listed->isStored());
    EXPECT_EQ(describeTree(load(kDoc)->rootNode()), describeTree(document->rootNode()));
}

// A burst of size changes, several per document with a deletion among them, as when many documents
// change at once: each document's file holds its newest size as soon as the queue has run, without a
// flush or the store's release, and the deleted document is not written back.
TEST_F(DocumentStorageJSONTest, ABurstOfSizeChangesLeavesEachDocumentsNewestSizeOnDiskAtOnce)
{
    list();
    constexpr int kCount = 96;
    std::vector<std::shared_ptr<ServerDocument>> created;
    for (int i = 0; i < kCount; ++i)
        created.push_back(createDocument("00000000-0000-4000-8000-" + QByteArray::number(i).rightJustified(12, '0')));
    settle();
    const auto deleted = created[kCount / 2];
    for (uint64_t round = 1; round <= 3; ++round) {
        for (size_t i = 0; i < created.size(); ++i)
            if (round == 1 || created[i] != deleted)
                created[i]->setSize(round * 1000 + i);
        if (round == 1)
            documents->deleteDocument(deleted);
    }
    settle();
    EXPECT_FALSE(QFileInfo::exists(documentDir(deleted->id())));
    for (size_t i = 0; i < created.size(); ++i) {
        if (created[i] == deleted)
            continue;
        const QJsonObject info =
            QJsonDocument::fromJson(readFile(JSONStorageDocument::metadataFilename(documentDir(created[i]->id())))).object();
        EXPECT_EQ(info.value(QStringLiteral("size")).toString(), QString::number(3000 + i)) << created[i]->id().constData();
    }

    restart();
    ASSERT_EQ(documents->documents().size(), size_t(kCount - 1));
    for (size_t i = 0; i < created.size(); ++i) {
        if (created[i] == deleted)
            continue;
        const auto listed = documents->findDocumentById(created[i]->id());
        ASSERT_TRUE(listed) << created[i]->id().constData();
        EXPECT_EQ(listed->size(), 3000 + i);
    }
}

TEST_F(DocumentStorageJSONTest, AnEmptyRootListsNothingAndEndsTheListing)
{
    list();
    EXPECT_TRUE(documents->documents().empty());
    EXPECT_FALSE(documents->dbListingInProgress());
}

TEST_F(DocumentStorageJSONTest, ADamagedNodeFileLoadsNoTreeAndStillEndsTheLoad)
{
    list();
    createDocument(kDoc);
    settle();
    writeFile(nodeFile(kDoc), "{\"nodes\": [");
    restart();
    const auto document = documents->findDocumentById(kDoc);
    bool waited = false;
    document->runWhenLoaded([&] { waited = true; });
    TestSupport::TraceCapture trace;
    load(kDoc);
    EXPECT_FALSE(document->rootNode());
    EXPECT_TRUE(waited);
    EXPECT_EQ(trace.count("DocumentStorageJSON::loadDocumentFromStorage # Could not load node data from " +
                          nodeFile(kDoc).toUtf8()),
              1);
}

// A stored document with a further note "odd", loaded for a new document of the same id that only the load
// refers to; its operator counts its drop.
class DocumentStorageJSONLoadThreadTest : public DocumentStorageJSONTest {
protected:
    void SetUp() override
    {
        DocumentStorageJSONTest::SetUp();
        if (HasFatalFailure())
            return;
        list();
        const std::shared_ptr<ServerDocument> stored = createDocument(kDoc);
        stored->rootNode()->addChildNode(node(*stored, kDoc + "-odd", "note", "odd"), true);
        settle();
        restart();
    }

    std::weak_ptr<ServerDocument> loadUnreferenced()
    {
        auto document = ServerDocument::create(host->typeRegistry(), host);
        document->setId(kDoc);
        document->setDocumentType("json-test");
        document->setStorage(store);
        document->setStored(true);
        document->addOperator(std::make_shared<TestSupport::DropRecordingOperator>(drops));
        store->loadDocumentFromStorage(document);
        return document;
    }

    std::shared_ptr<TestSupport::DocumentDrops> drops = std::make_shared<TestSupport::DocumentDrops>();
};

// The load hands the document and every node it made to the main thread's task, so none of them dies on
// the store's thread.
TEST_F(DocumentStorageJSONLoadThreadTest, TheDocumentAndItsNodesAreDroppedByTheMainThread)
{
    const int64_t nodesBefore = ServerNode::totalNodeCount();
    const std::weak_ptr<ServerDocument> document = loadUnreferenced();
    // The store thread has run the load; the main thread has not run since.
    auto stored = store->documentsWithAsset("none");
    ASSERT_TRUE(TestSupport::waitFor([&] { return stored.isReady(); }));
    EXPECT_FALSE(document.expired());
    // root, n1, g, inner and odd.
    EXPECT_EQ(ServerNode::totalNodeCount() - nodesBefore, 5);
    main->drain();
    EXPECT_TRUE(document.expired());
    EXPECT_EQ(ServerNode::totalNodeCount(), nodesBefore);
    EXPECT_EQ(drops->total.load(), 1);
    EXPECT_EQ(drops->offMainThread.load(), 0);
}

// The main thread runs the loads' tasks while the store thread is still finishing them: whichever side
// lets go last, every document is destroyed on the main thread.
TEST_F(DocumentStorageJSONLoadThreadTest, DocumentsLoadedWhileTheMainThreadRunsDieOnTheMainThread)
{
    constexpr int kLoads = 100;
    for (int i = 0; i < kLoads; ++i)
        loadUnreferenced();
    EXPECT_TRUE(waitWhileRunning([&] { return drops->total.load() == kLoads; }));
    EXPECT_EQ(drops->offMainThread.load(), 0);
}

TEST_F(DocumentStorageJSONTest, ListingAfterTheServerWentFailsAndKeepsTheListingState)
{
    auto gone = std::make_shared<TestSupport::StubDocumentHost>(main.get());
    auto orphan = std::make_shared<DocumentStorageJSON>(main, host->typeRegistry(), gone, root());
    gone.reset();
    auto future = orphan->listAllDocumentsFromStorage(documents);
    ASSERT_TRUE(waitWhileRunning([&] { return future.isReady(); }));
    ASSERT_TRUE(future.hasException());
    EXPECT_EQ(future.result().exception().what(), "The server is shutting down");
    EXPECT_TRUE(documents->dbListingInProgress());
}

TEST_F(DocumentStorageJSONTest, AssetQueriesAndCountersFollowTheStoredDocuments)
{
    list();
    const uint32_t additions = store->serverDocumentAdditionCount();
    const uint32_t nodes = store->serverNodeAdditionCount();
    createDocument(kDoc);
    createDocument(kSecond)->rootNode()->childNode("n1")->childAttribute("image")->asSimpleAttribute()->setSerializedValue(
        assetValue("\x0d"), kServer);
    EXPECT_EQ(await(store->documentsWithAsset("\x0a\x0b")), QList<QByteArray>{kDoc});
    EXPECT_EQ(await(store->documentsWithAsset("\x0d")), QList<QByteArray>{kSecond});
    EXPECT_TRUE(await(store->documentsWithAsset("\x0e")).isEmpty());
    EXPECT_EQ(await(store->collectAssetIds()), (QSet<QByteArray>{"\x0a\x0b", "\x0d"}));
    EXPECT_EQ(store->serverDocumentAdditionCount(), additions + 2);
    EXPECT_EQ(store->serverNodeAdditionCount(), nodes + 8);
    EXPECT_NE(store->executor(), nullptr);
}

} // namespace
