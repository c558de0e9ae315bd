#include "JSONStoreTestSupport.h"

#include "DocumentStorageJSONWorker_p.h"

#include "support/AcknowledgingChild.h"

#include "ferrow/TemporaryDir.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageNode.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>

using namespace Korrin;
using namespace JSONStoreTest;

namespace {

constexpr int kDocuments = 8;
const char* const kChildVariable = "BREVIA_JSON_CRASH_CHILD_ROOT";
// Generous bounds on the child's start, its acknowledgements and its end: it loads and flushes
// under ASan on a machine shared with parallel builds. Every wait returns on the event itself.
constexpr int kProcessWaitMs = 60000;
constexpr int kAcknowledgementsWaitMs = 120000;

QByteArray documentId(int i)
{
    return QByteArray("00000000-0000-4000-8000-") + QByteArray::number(i).rightJustified(12, '0');
}

QByteArray roundValue(int round)
{
    return textValue(QStringLiteral("round-%1").arg(round));
}

// The store as a restarted server sees it: migrated, listed and every document's nodes loaded.
std::unique_ptr<DocumentStorageJSONWorker> openStore(const QString& root)
{
    auto store = std::make_unique<DocumentStorageJSONWorker>(root);
    store->migrateAllDocuments();
    store->listAllDocuments([](const QByteArray&) { return testNodeTypes(); });
    return store;
}

// The last round a document holds, from its "text" attribute; -2 when it does not load.
int storedRound(DocumentStorageJSONWorker& store, int i)
{
    const auto document = store.loadNodeData(documentId(i));
    if (!document)
        return -2;
    for (int round = document->nodeMap.size(); round >= -1; --round) {
        const auto note = document->findNode("note", false);
        if (note && note->attribute("text") && note->attribute("text")->asSimple()->value == roundValue(round))
            return round;
    }
    return -2;
}

// Run in a child process: changes every document once per round, flushes, then acknowledges the
// round on standard output, until it is killed.
TEST(JSONStoreCrashSafetyChildProcess, WritesRoundsUntilKilled)
{
    const QString root = qEnvironmentVariable(kChildVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of JSONStoreCrashSafetyTest";
    auto store = openStore(root);
    store->setQuietReleaseTime(std::chrono::milliseconds(0));
    // A kill in the middle of a flush may leave some documents a round ahead of others; the next
    // round is the one after the least advanced document's, so no document skips a round.
    int round = storedRound(*store, 0);
    for (int i = 1; i < kDocuments; ++i)
        round = std::min(round, storedRound(*store, i));
    for (int i = 0; i < kDocuments; ++i)
        ASSERT_NE(store->loadNodeData(documentId(i)), nullptr);
    for (;;) {
        ++round;
        for (int i = 0; i < kDocuments; ++i) {
            const QByteArray node = "n-" + QByteArray::number(round);
            store->addSingleNode({documentId(i), node}, "group", node, "root");
            store->setAttributeSimple({{documentId(i), node}, "label"}, roundValue(round));
            store->setAttributeSimple({{documentId(i), "note"}, "text"}, roundValue(round));
        }
        if (store->flushChangesToDisk() != 0)
            std::abort();
        // Half the documents let their nodes go as after a load, so their next round reads them back
        // from the file just written; a read-back that fails ends the writer.
        for (int i = round % 2; i < kDocuments; i += 2)
            store->releaseNodeData(documentId(i), [] { std::abort(); });
        // Every third round a flush with nothing changed follows: the documents read back and written by the
        // round's flush let their nodes go as quiet, and their next round reads them back again.
        if (round % 3 == 0 && store->flushChangesToDisk() != 0)
            std::abort();
        std::printf("ACK %d\n", round);
        std::fflush(stdout);
    }
}

// A writer killed with SIGKILL at random points, many times over: every restart finds every document
// whole, holding at least every change of the last acknowledged flush.
TEST(JSONStoreCrashSafetyTest, KilledWriterNeverLosesAnAcknowledgedFlush)
{
    Ferrow::TemporaryDir dir;
    const QString root = dir.filePath("store");
    {
        DocumentStorageJSONWorker store(root);
        for (int i = 0; i < kDocuments; ++i) {
            DocumentRecord record;
            record.id = documentId(i);
            record.type = "json-test";
            record.name = QStringLiteral("Document %1").arg(i);
            record.nodeTypes = testNodeTypes();
            store.addDocument(record);
            store.addSingleNode({record.id, "root"}, "root", "root", "");
            store.addSingleNode({record.id, "note"}, "note", "note", "root");
            store.setAttributeSimple({{record.id, "note"}, "text"}, roundValue(-1));
            store.setDocumentRootNode(record.id, "root");
        }
    }

    int acknowledged = -1;
    int killsMidFlush = 0;
    for (int run = 0; run < 25; ++run) {
        TestSupport::AcknowledgingChild child(
            QStringLiteral("JSONStoreCrashSafetyChildProcess.WritesRoundsUntilKilled"), {{kChildVariable, root}});
        ASSERT_TRUE(child.start(kProcessWaitMs)) << child.errorString().toStdString();
        // Killed after a random number of acknowledgements (or a few more read at once), usually in
        // the middle of a flush.
        const int acksBeforeKill = 1 + int(QRandomGenerator::global()->bounded(4));
        const int seen = child.readAcknowledgements(acksBeforeKill, kAcknowledgementsWaitMs, acknowledged);
        ASSERT_GE(seen, acksBeforeKill) << "the child stopped acknowledging (run " << run << ", "
                                        << (child.running() ? "still running" : "exited")
                                        << "): " << child.standardErrorTail().constData();
        // The store is opened only once the writer is gone, as after a real crash.
        ASSERT_TRUE(child.kill(kProcessWaitMs)) << "run " << run;
        ++killsMidFlush;

        auto store = openStore(root);
        ASSERT_EQ(store->documents().size(), kDocuments) << "run " << run;
        for (int i = 0; i < kDocuments; ++i) {
            const int round = storedRound(*store, i);
            ASSERT_GE(round, acknowledged) << "document " << i << ", run " << run;
            const auto document = store->jsonDocument(documentId(i));
            for (int r = 0; r <= acknowledged; ++r)
                ASSERT_NE(document->findNode("n-" + QByteArray::number(r), false), nullptr)
                    << "node of round " << r << " in document " << i << ", run " << run;
        }
    }
    EXPECT_EQ(killsMidFlush, 25);
    EXPECT_GT(acknowledged, 25);
}

} // namespace
