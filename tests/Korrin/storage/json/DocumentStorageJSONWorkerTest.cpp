#include "JSONStoreTestSupport.h"
#include "core/DocumentState.h"
#include "support/TraceCapture.h"

#include "DocumentStorageJSONWorker_p.h"

#include "ferrow/TemporaryDir.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Korrin;
using namespace JSONStoreTest;
using Ferrow::Trace;

namespace {

const QByteArray kDoc = "5d2c8e41-7a3f-4b6e-9c10-8e4f2a6d1b77";
const QByteArray kOther = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

class DocumentStorageJSONWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { worker = std::make_unique<DocumentStorageJSONWorker>(root()); }

    QString root() const { return dir.filePath("store"); }
    QString documentDir(const QByteArray& id) const { return root() + "/" + QString::fromLatin1(id); }

    static DocumentRecord record(const QByteArray& id, DocumentState state = ActiveAutosave)
    {
        DocumentRecord r;
        r.id = id;
        r.type = "json-test";
        r.name = QStringLiteral("Canvas");
        r.state = state;
        r.nodeTypes = testNodeTypes();
        r.size = 42;
        return r;
    }

    // A document with a root, a note with attributes under it and a group with a child.
    void addTree(const QByteArray& id, DocumentState state = ActiveAutosave)
    {
        worker->addDocument(record(id, state));
        worker->addSingleNode({id, "root"}, "root", "root", "");
        worker->setAttributeSimple({{id, "root"}, "title"}, textValue("Title"));
        worker->addSingleNode({id, "note"}, "note", "n1", "root");
        worker->setAttributeSimple({{id, "note"}, "image"}, assetValue("\x01\x02"));
        worker->setAttributeVector({{id, "note"}, "points"}, "aaaabbbb", 2);
        worker->addSingleNode({id, "group"}, "group", "g", "root");
        worker->addSingleNode({id, "inner"}, "note", "i", "group");
        worker->setDocumentRootNode(id, "root");
    }

    std::unique_ptr<DocumentStorageJSONWorker> restarted()
    {
        worker.reset();
        auto fresh = std::make_unique<DocumentStorageJSONWorker>(root());
        fresh->migrateAllDocuments();
        fresh->listAllDocuments([](const QByteArray&) { return testNodeTypes(); });
        return fresh;
    }

    Ferrow::TemporaryDir dir;
    std::unique_ptr<DocumentStorageJSONWorker> worker;
};

TEST_F(DocumentStorageJSONWorkerTest, RestartedStoreHoldsEveryFlushedChange)
{
    addTree(kDoc);
    worker->attributeVectorElementInsert({{kDoc, "note"}, "points"}, 1, "xxxx");
    worker->attributeVectorElementChange({{kDoc, "note"}, "points"}, 0, "yyyy");
    worker->updateParent({kDoc, "inner"}, "root");
    worker->saveDocumentName(kDoc, QStringLiteral("Renamed"));
    ASSERT_EQ(worker->flushChangesToDisk(), 0);
    EXPECT_FALSE(worker->jsonDocument(kDoc)->nodesChanged);

    const auto store = restarted();
    const auto document = store->loadNodeData(kDoc);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->name, "Renamed");
    EXPECT_EQ(document->size, 42u);
    EXPECT_EQ(document->rootNodeId, "root");
    EXPECT_EQ(document->findNode("root", false)->childNodeGuids, (QSet<QByteArray>{"note", "group", "inner"}));
    EXPECT_TRUE(document->findNode("group", false)->childNodeGuids.isEmpty());
    const auto points = document->findNode("note", false)->attribute("points")->asVector();
    EXPECT_EQ(points->values, "yyyyxxxxbbbb");
    EXPECT_EQ(points->size, 3u);
    EXPECT_EQ(store->collectAssetIds(), (QSet<QByteArray>{"\x01\x02"}));
    EXPECT_EQ(store->documentsWithAsset("\x01\x02"), QList<QByteArray>{kDoc});
    EXPECT_TRUE(store->documentsWithAsset("\x09").isEmpty());
}

TEST_F(DocumentStorageJSONWorkerTest, ExistingNodeIsNotReplacedAndMissingTargetsOnlyLog)
{
    addTree(kDoc);
    TestSupport::TraceCapture trace;
    worker->addSingleNode({kDoc, "note"}, "group", "other", "");
    EXPECT_EQ(trace.count("DocumentStorageJSON::addSingleNodeToStorage # Node already exists note"), 1);
    EXPECT_EQ(worker->jsonNode({kDoc, "note"}, false)->type, "note");

    worker->setAttributeSimple({{kDoc, "nope"}, "text"}, "x");
    worker->setAttributeSimple({{kDoc, "note"}, "points"}, "x");
    worker->setAttributeVector({{kOther, "note"}, "points"}, "x", 1);
    worker->attributeVectorElementErase({{kDoc, "note"}, "text"}, 0);
    worker->attributeVectorElementInsert({{kDoc, "note"}, "nothing"}, 0, "zzzz");
    worker->updateDocumentState(kOther, Archived);
    for (const char* line : {"DocumentStorageJSON::setAttributeSimple # No node nope/text (4 nodes)",
                             "DocumentStorageJSON::setAttributeSimple # Attribute set failed note/points (4 nodes)",
                             "DocumentStorageJSON::jsonNode # No document a1b2c3d4",
                             "DocumentStorageJSON::setAttributeVector # No node note",
                             "DocumentStorageJSON::attributeVectorElementErase # No vector note/text",
                             "DocumentStorageJSON::attributeVectorElementInsert # No vector note/nothing",
                             "DocumentStorageJSON::updateDocumentState # No document a1b2c3d4"})
        EXPECT_EQ(trace.count(line), 1) << line << "\n" << trace.text().constData();
}

// Deleting a node takes its whole stored subtree, so no unreachable nodes stay in the file.
TEST_F(DocumentStorageJSONWorkerTest, DeletingANodeRemovesItsSubtree)
{
    addTree(kDoc);
    worker->deleteNode({kDoc, "group"});
    const auto document = worker->jsonDocument(kDoc);
    EXPECT_EQ(QSet<QByteArray>(document->nodeMap.keyBegin(), document->nodeMap.keyEnd()),
              (QSet<QByteArray>{"root", "note"}));
    EXPECT_EQ(document->findNode("root", false)->childNodeGuids, (QSet<QByteArray>{"note"}));
    TestSupport::TraceCapture trace;
    worker->deleteNode({kDoc, "group"});
    EXPECT_EQ(trace.count("DocumentStorageJSON::deleteNode # Could not remove node group"), 1);
}

TEST_F(DocumentStorageJSONWorkerTest, DocumentIdsAreCheckedBeforeTheyBecomePaths)
{
    TestSupport::TraceCapture trace;
    for (const QByteArray& id : {QByteArray("../../etc"), QByteArray("5d2c8e41-7a3f-4b6e-9c10-8e4f2a6d1b7/"),
                                 QByteArray("5d2c8e41-7a3f-4b6e-9c10-8e4f2a6d1b77\0x", 38), QByteArray()}) {
        worker->addDocument(record(id));
        EXPECT_EQ(worker->jsonDocument(id), nullptr) << id.constData();
    }
    EXPECT_EQ(trace.count("DocumentStorageJSON::addDocumentToStorage # Invalid document ID"), 4);
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("etc")));
}

TEST_F(DocumentStorageJSONWorkerTest, DeletingADocumentRemovesExactlyItsDirectory)
{
    addTree(kDoc);
    addTree(kOther);
    worker->deleteDocument(kDoc);
    EXPECT_EQ(worker->jsonDocument(kDoc), nullptr);
    EXPECT_FALSE(QFileInfo::exists(documentDir(kDoc)));
    EXPECT_TRUE(QFileInfo::exists(documentDir(kOther) + "/document-nodes.json"));

    // Listed under a root written with a trailing slash, the directory does not match the expected one.
    DocumentStorageJSONWorker slashed(root() + "/");
    slashed.listAllDocuments([](const QByteArray&) { return testNodeTypes(); });
    ASSERT_NE(slashed.jsonDocument(kOther), nullptr);
    TestSupport::TraceCapture trace;
    slashed.deleteDocument(kOther);
    EXPECT_EQ(trace.count("DocumentStorageJSON::deleteDocument # Unexpected dirname"), 1) << trace.text().constData();
    EXPECT_EQ(slashed.jsonDocument(kOther), nullptr);
    EXPECT_TRUE(QFileInfo::exists(documentDir(kOther)));
}

TEST_F(DocumentStorageJSONWorkerTest, ClearingKeepsTheAccountDatabase)
{
    addTree(kDoc);
    writeFile(root() + "/users.db", "accounts");
    worker->clearStorage();
    EXPECT_TRUE(worker->documents().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(documentDir(kDoc)));
    EXPECT_EQ(readFile(root() + "/users.db"), "accounts");
    worker->addDocument(record(kDoc));
    EXPECT_TRUE(QFileInfo::exists(documentDir(kDoc) + "/document-info.json"));
}

TEST_F(DocumentStorageJSONWorkerTest, DeleteRecursiveRemovesOnlyDocumentDirectories)
{
    for (const char* name : {"5d2c8e41-7a3f-4b6e-9c10-8e4f2a6d1b77", "old-5d2c8e41-7a3f-4b6e-9c10-8e4f2a6d1b77",
                             "5D2C8E41-7A3F-4B6E-9C10-8E4F2A6D1B77", "keep"})
        writeFile(root() + "/" + name + "/f", "x");
    writeFile(root() + "/users.db", "accounts");
    DocumentStorageJSONWorker::deleteRecursive("store");
    EXPECT_TRUE(QFileInfo::exists(root() + "/users.db"));
    DocumentStorageJSONWorker::deleteRecursive(root());
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"5D2C8E41-7A3F-4B6E-9C10-8E4F2A6D1B77", "keep"}));
}

TEST_F(DocumentStorageJSONWorkerTest, ListingSkipsIncompleteUnreadableAndTooNewDocuments)
{
    addTree(kDoc);
    worker.reset();
    writeFile(root() + "/only-info/document-info.json",
              R"({"id":"only-info-id","name":"n","type":"json-test","state":"archived"})");
    writeFile(root() + "/only-nodes/document-nodes.json", "{}");
    writeFile(root() + "/too-new/document-info.json",
              R"({"id":"x","name":"n","type":"server-index","state":"archived","version":"7"})");
    writeFile(root() + "/too-new/document-nodes.json", "{}");
    writeFile(root() + "/broken/document-info.json", "{\"id\":");
    writeFile(root() + "/broken/document-nodes.json", "{}");
    TestSupport::TraceCapture trace;
    const auto store = restarted();
    EXPECT_EQ(store->documents().keys(), QList<QByteArray>{kDoc});
    EXPECT_EQ(trace.count("Missing node data for document only-info-id, skipping"), 1) << trace.text().constData();
    EXPECT_EQ(trace.count("Skipping local canvas in " + root().toUtf8() + "/too-new"), 1);
    EXPECT_EQ(trace.count("Skipping local canvas in " + root().toUtf8() + "/broken"), 1);
    EXPECT_EQ(readFile(root() + "/too-new/document-nodes.json"), "{}");

    DocumentStorageJSONWorker empty(dir.filePath("nothing-here"));
    empty.migrateAllDocuments();
    EXPECT_TRUE(empty.listAllDocuments([](const QByteArray&) { return testNodeTypes(); }).isEmpty());
}

TEST_F(DocumentStorageJSONWorkerTest, DropWritesActiveDocumentsAndDiscardsDisabledOnes)
{
    addTree(kDoc, ActiveAutosave);
    addTree(kOther, DisabledAutosave);
    for (const QByteArray& id : {kDoc, kOther}) {
        worker->setAttributeSimple({{id, "note"}, "text"}, textValue("late"));
        worker->dropNodeData(id);
        EXPECT_TRUE(worker->jsonDocument(id)->nodeMap.isEmpty());
    }
    const auto store = restarted();
    EXPECT_TRUE(store->loadNodeData(kDoc)->findNode("note", false)->attribute("text"));
    EXPECT_FALSE(store->loadNodeData(kOther)->findNode("note", false)->attribute("text"));
}

TEST_F(DocumentStorageJSONWorkerTest, FailedFlushIsReportedAndDoneAgainLater)
{
    addTree(kDoc);
    worker->setAttributeSimple({{kDoc, "note"}, "text"}, textValue("pending"));
    const QString nodeFile = documentDir(kDoc) + "/document-nodes.json";
    QFile::remove(nodeFile);
    QDir().mkpath(nodeFile + "/blocker");
    TestSupport::TraceCapture trace;
    EXPECT_EQ(worker->flushChangesToDisk(), 1);
    EXPECT_EQ(trace.count("DocumentStorageJSON::flushChangesToDiskBg # Could not write"), 1);

    // A failed write on unloading keeps the nodes, so nothing is lost.
    worker->dropNodeData(kDoc);
    EXPECT_FALSE(worker->jsonDocument(kDoc)->nodeMap.isEmpty());

    QDir(nodeFile).removeRecursively();
    EXPECT_EQ(worker->flushChangesToDisk(), 0);
    const auto store = restarted();
    EXPECT_EQ(store->loadNodeData(kDoc)->findNode("note", false)->attribute("text")->asSimple()->value,
              textValue("pending"));
}

// What a flush request waits on: nothing while writes succeed; after a failed write, the first flush that
// writes every changed node file; at shutdown the waits are broken, so no answer claims a write.
TEST_F(DocumentStorageJSONWorkerTest, AWaitForWritingHoldsWhileNodeWritesFailUntilAFlushWritesThemAll)
{
    const auto owner = std::make_shared<int>(0);
    addTree(kDoc);
    ASSERT_EQ(worker->flushChangesToDisk(), 0);
    EXPECT_TRUE(worker->whenWritable({kDoc}, owner).isReady());

    worker->setAttributeSimple({{kDoc, "note"}, "text"}, textValue("pending"));
    const QString nodeFile = documentDir(kDoc) + "/document-nodes.json";
    QFile::remove(nodeFile);
    QDir().mkpath(nodeFile + "/blocker");
    TestSupport::TraceCapture trace;
    EXPECT_EQ(worker->flushChangesToDisk(), 1);
    auto waiting = worker->whenWritable({kDoc}, owner);
    EXPECT_FALSE(waiting.isReady());
    EXPECT_EQ(worker->flushChangesToDisk(), 1);
    EXPECT_FALSE(waiting.isReady());
    EXPECT_EQ(trace.count("DocumentStorageJSON # The store cannot write"), 1);

    QDir(nodeFile).removeRecursively();
    EXPECT_EQ(worker->flushChangesToDisk(), 0);
    ASSERT_TRUE(waiting.isReady());
    EXPECT_TRUE(waiting.hasValue());
    EXPECT_EQ(trace.count("DocumentStorageJSON # The store writes to"), 1);
    EXPECT_TRUE(worker->whenWritable({kDoc}, owner).isReady());

    worker->setAttributeSimple({{kDoc, "note"}, "text"}, textValue("lost"));
    QFile::remove(nodeFile);
    QDir().mkpath(nodeFile + "/blocker");
    EXPECT_EQ(worker->flushChangesToDisk(), 1);
    auto abandoned = worker->whenWritable({kDoc}, owner);
    worker->abandonWaits();
    ASSERT_TRUE(abandoned.isReady());
    EXPECT_FALSE(abandoned.hasValue());
}

// One document that cannot be written holds only the waits that cover it, the log names it, and the wait
// of an owner that has gone is dropped at the next flush.
TEST_F(DocumentStorageJSONWorkerTest, ADocumentThatCannotBeWrittenHoldsOnlyTheWaitsThatCoverIt)
{
    addTree(kDoc);
    addTree(kOther);
    ASSERT_EQ(worker->flushChangesToDisk(), 0);
    worker->setAttributeSimple({{kDoc, "note"}, "text"}, textValue("held"));
    worker->setAttributeSimple({{kOther, "note"}, "text"}, textValue("written"));
    const QString nodeFile = documentDir(kDoc) + "/document-nodes.json";
    QFile::remove(nodeFile);
    QDir().mkpath(nodeFile + "/blocker");
    TestSupport::TraceCapture trace;
    EXPECT_EQ(worker->flushChangesToDisk(), 1);
    EXPECT_EQ(worker->failingDocuments(), QSet<QByteArray>{kDoc});
    EXPECT_EQ(trace.count("The store cannot write to " + root().toUtf8() + " the documents " + kDoc + ";"), 1)
        << trace.text().constData();

    const auto stays = std::make_shared<int>(0);
    auto goes = std::make_shared<int>(0);
    EXPECT_TRUE(worker->whenWritable({kOther}, stays).isReady());
    auto held = worker->whenWritable({kOther, kDoc}, stays);
    auto ofTheGone = worker->whenWritable({kDoc}, goes);
    EXPECT_FALSE(held.isReady());
    EXPECT_EQ(worker->waitCount(), 2);

    goes.reset();
    EXPECT_EQ(worker->flushChangesToDisk(), 1);
    EXPECT_EQ(worker->waitCount(), 1);
    ASSERT_TRUE(ofTheGone.isReady());
    EXPECT_FALSE(ofTheGone.hasValue());
    EXPECT_FALSE(held.isReady());
    // Failing at every flush, it is named once.
    EXPECT_EQ(trace.count("The store cannot write"), 1);

    QDir(nodeFile).removeRecursively();
    EXPECT_EQ(worker->flushChangesToDisk(), 0);
    ASSERT_TRUE(held.isReady());
    EXPECT_TRUE(held.hasValue());
    EXPECT_EQ(worker->waitCount(), 0);
    EXPECT_EQ(trace.count("the documents " + kDoc + " again; 1 waiting flush requests are answered"), 1)
        << trace.text().constData();
}

// A name change whose metadata file and backup could not be written is not dropped: the flush counts it
// as unwritten until a later one writes it.
TEST_F(DocumentStorageJSONWorkerTest, MetadataThatCouldNotBeWrittenIsWrittenAtALaterFlush)
{
    addTree(kDoc);
    ASSERT_EQ(worker->flushChangesToDisk(), 0);
    const QString infoFile = documentDir(kDoc) + "/document-info.json";
    for (const QString& path : {infoFile, infoFile + ".backup"}) {
        QFile::remove(path);
        QDir().mkpath(path + "/blocker");
    }
    worker->saveDocumentName(kDoc, QStringLiteral("Renamed"));
    EXPECT_EQ(worker->flushChangesToDisk(), 1);
    const auto owner = std::make_shared<int>(0);
    EXPECT_FALSE(worker->whenWritable({kDoc}, owner).isReady());

    for (const QString& path : {infoFile, infoFile + ".backup"})
        QDir(path).removeRecursively();
    EXPECT_EQ(worker->flushChangesToDisk(), 0);
    EXPECT_TRUE(worker->whenWritable({kDoc}, owner).isReady());
    const auto store = restarted();
    EXPECT_EQ(store->jsonDocument(kDoc)->name, QStringLiteral("Renamed"));
}

TEST_F(DocumentStorageJSONWorkerTest, CountersCountRecordsAndNodes)
{
    const uint32_t documents = DocumentStorageJSONWorker::s_serverDocumentAdditions;
    const uint32_t nodes = DocumentStorageJSONWorker::s_serverNodeAdditions;
    addTree(kDoc);
    EXPECT_EQ(DocumentStorageJSONWorker::s_serverDocumentAdditions - documents, 1u);
    EXPECT_EQ(DocumentStorageJSONWorker::s_serverNodeAdditions - nodes, 4u);
    EXPECT_EQ(worker->documentNodeCount(kDoc), 4);
    EXPECT_EQ(worker->documentNodeCount(kOther), -1);
}

} // namespace
