// The program's memory after readers that subscribe to a large document and then never read: each is
// dropped at the connection queue limit, and once they are gone the program's resident size comes back
// near what it was before them, round after round; under a sanitizer the program's leak check at its
// end has the say.
#include "StoreFixture.h"

#include "support/AcknowledgingChild.h"
#include "support/SanitizedBuild.h"

#include "client/DocumentInfo.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "core/Uuid.h"

#include "ferrow/Trace.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using ProgramTest::Store;
using TestSupport::TcpDocumentClient;

const char kChildVariable[] = "BREVIA_STALLED_READERS";
constexpr int kReaders = 4;
constexpr int kRounds = 3;
constexpr quint64 kQueueLimit = quint64(16) << 20;
// Three documents of 192 children with a 64 KiB label each: one (12 MiB) stays below the queue limit, so
// a reader that reads takes it whole; all three at once are twice the limit, so a reader that stops at
// once is dropped whatever the socket buffers on the way hold.
constexpr int kDocuments = 3;
constexpr int kChildren = 192;
constexpr int kLabelChars = 64 * 1024;

using TestSupport::kSanitizedAllocator;
using TestSupport::kThreadSanitizer;

qint64 residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// Run in a child process: logs in kReaders clients, asks each for the documents, sends the requests
// out, acknowledges on standard output and then never reads again until it is killed.
TEST(ProgramStalledReaderChild, SubscribesAndStopsReading)
{
    const QStringList parts = qEnvironmentVariable(kChildVariable).split(QLatin1Char(' '));
    if (parts.size() != 2)
        GTEST_SKIP() << "runs only as the child of ProgramMemoryAfterStalledReaders";
    const QUrl url(QStringLiteral("tcp://127.0.0.1:%1").arg(parts[0]));
    std::vector<std::unique_ptr<TcpDocumentClient>> readers;
    std::vector<Futures::Future<std::shared_ptr<Korrin::DocumentConnection>>> subscriptions;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<TcpDocumentClient>(url));
        ASSERT_TRUE(readers.back()->waitConnected());
    }
    for (const auto& reader : readers) {
        for (const QString& id : parts[1].split(QLatin1Char(','))) {
            auto info = std::make_shared<Korrin::DocumentInfo>();
            info->setDocumentType(TestSupport::kNodeTestDocumentType);
            info->setDocumentId(id.toLatin1());
            subscriptions.push_back(reader->connection->subscribeDocument(info));
        }
    }
    // A few turns send the requests; the answers are far larger than what these turns can read.
    for (int turn = 0; turn < 5; ++turn)
        for (const auto& reader : readers)
            reader->manager->update();
    std::printf("ACK 1\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

class ProgramMemoryAfterStalledReaders : public ProgramTest::StoreFixture {
};

TEST_P(ProgramMemoryAfterStalledReaders, ResidentSizeComesBackAfterTheReadersAreDropped)
{
    if (kThreadSanitizer)
        GTEST_SKIP() << "the readers' queues take too long and too much memory under the thread checker";
    const Korrin::Settings seeding = settings();
    Korrin::KorrinServer::MigrationLists lists = TestSupport::JsonStoreServer::migrations(seeding);
    QByteArrayList ids;
    {
        auto server = TestSupport::JsonStoreServer::create(seeding, lists);
        ASSERT_TRUE(server->start());
        for (int d = 0; d < kDocuments; ++d) {
        const auto document = TestSupport::JsonStoreServer::storeDocument(
            *server, TestSupport::kNodeTestDocumentType, QStringLiteral("large%1").arg(d),
            [](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
                for (int i = 0; i < kChildren; ++i) {
                    auto child = std::make_shared<Korrin::ServerNode>(&document);
                    child->type = "test_node";
                    child->guid = Korrin::generateUuid();
                    child->name = "child" + QByteArray::number(i);
                    child->setAttributeValue<QString>("label", QString(kLabelChars, QLatin1Char('a' + i % 26)));
                    root.addChildNode(child, false);
                }
            });
        ASSERT_NE(document, nullptr);
        ids.append(document->id());
        }
        EXPECT_TRUE(server->stop());
    }
    Korrin::Settings s = settings();
    s.setConnectionQueueLimit(kQueueLimit);
    ASSERT_TRUE(m_data.writeConfig(s));

    // The holder's client type knows no label; its warning for each child says nothing here.
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Error);
    auto program = startProgram();
    // A reader of each whole document, one after the other, loads them and keeps them loaded; their size
    // is part of the baseline.
    TcpDocumentClient holder(url());
    std::vector<std::shared_ptr<Korrin::DocumentConnection>> held;
    for (const QByteArray& id : std::as_const(ids)) {
        const auto replicas = holder.subscribeAll({id});
        ASSERT_EQ(replicas.size(), 1u) << holder.failure();
        held.push_back(replicas.front());
    }
    ASSERT_TRUE(holder.flush());
    const qint64 before = residentMiB(program->pid());
    ASSERT_GT(before, 0);

    qint64 peak = before;
    qint64 after = before;
    // Half a reader's queue: what the readers left behind went back, not merely part of it.
    const qint64 bound = before + qint64(kQueueLimit >> 21);
    for (int round = 0; round < kRounds; ++round) {
        const auto drops = [&] {
            return QString::fromUtf8(ProgramTest::logFiles(m_data.logFolder())).count(QStringLiteral("exceed the limit of"));
        };
        const int dropsBefore = drops();
        TestSupport::AcknowledgingChild child(QStringLiteral("ProgramStalledReaderChild.*"),
                                              {{QString::fromLatin1(kChildVariable),
                                                QStringLiteral("%1 %2").arg(m_port).arg(QString::fromLatin1(ids.join(',')))}});
        ASSERT_TRUE(child.start(10000)) << child.errorString().toStdString();
        int acknowledged = 0;
        ASSERT_EQ(child.readAcknowledgements(1, 30000, acknowledged), 1) << child.standardErrorTail().toStdString();
        ASSERT_TRUE(holder.pump(
            [&] {
                peak = std::max(peak, residentMiB(program->pid()));
                return drops() >= dropsBefore + kReaders;
            },
            std::chrono::seconds(60)))
            << "round " << round << ": " << drops() - dropsBefore << " of " << kReaders << " readers dropped";
        ASSERT_TRUE(child.kill(10000));
        // The server has handled the drops once it answers the holder; then its memory may go back.
        ASSERT_TRUE(holder.flush());
        holder.pump(
            [&] {
                after = residentMiB(program->pid());
                return kSanitizedAllocator || after <= bound;
            },
            std::chrono::seconds(30));
        std::printf("round %d: resident %lld MiB before the readers, %lld MiB at most during, %lld MiB after\n", round,
                    static_cast<long long>(before), static_cast<long long>(peak), static_cast<long long>(after));
        // A sanitizer's allocator keeps freed memory in its quarantine; there the leak check at the
        // program's end speaks instead.
        if (!kSanitizedAllocator) {
            EXPECT_LE(after, bound) << "round " << round;
        }
    }
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Info);
    program->signal(SIGTERM);
    const ProgramTest::Outcome outcome = program->finish();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramMemoryAfterStalledReaders, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace
