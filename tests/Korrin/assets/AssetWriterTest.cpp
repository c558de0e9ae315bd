/*
 * Drives the writers that put received or local bytes into an asset's file, and checks the item's
 * received size, its verified flag and the file after each step. The synchronous writer reports
 * through its return value, while the asynchronous and file writers do their work on a pool and
 * report through a completion future. The fixture registers items by content hash and size, so a
 * writer can tell a complete file from a corrupted one. An item takes one live writer at a time,
 * so the tests drop a writer before they create the next. Futures are taken before the writer is
 * released, because the handle is gone afterwards.
 */
#include "AssetTestSupport.h"
#include "support/ThrownText.h"
#include "support/WaitFor.h"

#include "assets/AssetWriterAsync.h"
#include "assets/AssetWriterFile.h"
#include "assets/AssetWriterSync.h"
#include "futures/BrokenPromise.h"

#include <QFileInfo>

using namespace Korrin;
using namespace AssetTest;

namespace {

// The failure text of a settled completion; empty while unsettled or on success.
std::string failureText(AssetWriter& writer)
{
    auto future = writer.finished().getFuture();
    if (!future.isReady() || future.hasValue())
        return {};
    try {
        // Rethrows the stored exception, which is the way to its text.
        future.value();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

bool settled(AssetWriter& writer)
{
    return writer.finished().isFulfilled();
}

class AssetWriterTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        start();
    }
    // Registers the hash and size of the content without writing a file. Passing other bytes to a
    // writer later therefore produces a digest mismatch.
    AssetStorage::ItemPtr announce(const QByteArray& content, const QString& name = QString())
    {
        return store->createOrFindItem(QByteArray(), publicHashOf(content), static_cast<uint64_t>(content.size()), name);
    }
    // An item whose file already holds the first `held` bytes, as after an interrupted transfer.
    AssetStorage::ItemPtr partly(const QByteArray& content, int held, int onDisk = -1)
    {
        auto item = announce(content);
        // With onDisk left at -1 the file matches the recorded count. A smaller value makes the
        // record claim more than the disk holds, as with 5000 recorded and 4000 present.
        writeFile(item->filePath, content.left(onDisk < 0 ? held : onDisk));
        store->setReceivedSize(item, static_cast<uint64_t>(held));
        return item;
    }
};

// 100000 bytes in steps of 30000 give counts of 30000, 60000, 90000 and 100000. The last mid()
// returns just the remaining 10000 bytes, and that write also triggers the verification.
TEST_F(AssetWriterTest, SyncWriterFillsAndVerifiesInChunks)
{
    const QByteArray content = bytes(100000, 3);
    auto item = announce(content, QStringLiteral("doc.pdf"));
    auto writer = store->createAssetWriterSync(item->publicHash, 0);
    // The item refers to its writer weakly, so dropping the test's handle at the end is enough to
    // free the item for another writer.
    EXPECT_EQ(item->writer.lock(), writer);
    for (int offset = 0; offset < content.size(); offset += 30000) {
        ASSERT_TRUE(writer->writeSync(content.mid(offset, 30000)));
        EXPECT_EQ(item->receivedSize.load(), static_cast<uint64_t>(std::min(offset + 30000, content.size())));
    }
    EXPECT_TRUE(item->verified);
    EXPECT_TRUE(writer->finished().getFuture().hasValue());
    EXPECT_EQ(readFile(item->filePath), content);
    writer.reset();
    EXPECT_TRUE(item->writer.expired());
}

// The digest covers the whole content, yet the writer is handed just the last 4000 bytes.
// Verification can succeed only if the first 5000 were read back from the file.
TEST_F(AssetWriterTest, ResumeHashesThePresentBytesAndAppends)
{
    const QByteArray content = bytes(9000, 4);
    auto item = partly(content, 5000);
    auto writer = store->createAssetWriterSync(item->publicHash, 5000);
    ASSERT_TRUE(writer->writeSync(content.mid(5000)));
    EXPECT_TRUE(item->verified);
    EXPECT_EQ(readFile(item->filePath), content);
}

// The record says 5000 bytes but the file has 4000. The factory accepts the offset because it
// matches the record; the gap shows up at the first write, when the present bytes are hashed.
TEST_F(AssetWriterTest, ResumeOverAShorterFileFailsWithUnexpectedEof)
{
    const QByteArray content = bytes(9000, 5);
    auto item = partly(content, 5000, 4000);
    auto writer = store->createAssetWriterSync(item->publicHash, 5000);
    EXPECT_FALSE(writer->writeSync(content.mid(5000, 100)));
    EXPECT_EQ(failureText(*writer), "Unexpected EOF");
    // The failed resume leaves the recorded count as it was.
    EXPECT_EQ(item->receivedSize.load(), 5000u);
}

TEST_F(AssetWriterTest, RejectedDigestFailsTheLastWriteAndDeletesTheFile)
{
    const QByteArray content = bytes(4000, 6);
    auto item = announce(content);
    auto writer = store->createAssetWriterSync(item->publicHash, 0);
    ASSERT_TRUE(writer->writeSync(content.left(2000)));
    QByteArray wrong = content.mid(2000);
    // One changed byte keeps the size right, so no length check can catch this and the failure has
    // to come from the digest.
    wrong[0] = static_cast<char>(wrong[0] + 1);
    EXPECT_FALSE(writer->writeSync(wrong));
    EXPECT_EQ(failureText(*writer), "File corrupted");
    // After a corrupted transfer no part of the file can be relied on, so the count returns to
    // zero together with the deletion and a retry starts from the beginning.
    EXPECT_EQ(item->receivedSize.load(), 0u);
    EXPECT_FALSE(QFileInfo::exists(item->filePath));
    EXPECT_FALSE(item->verified);
}

// An offset is accepted if it equals the received size or is 0. Here 5000 bytes are held, so 3000
// would overlap them and 9000 would leave a gap; both are refused.
TEST_F(AssetWriterTest, FactoriesSettleTheOffset)
{
    const QByteArray content = bytes(9000, 7);
    auto item = partly(content, 5000);
    struct Case {
        uint64_t offset;
        const char* syncError;
        const char* asyncError;
    } cases[] = {
        {3000, "Item offset mismatch", "Item offset mismatch, received size: 5000, given offset: 3000, asset size: 9000"},
        {9000, "Item offset mismatch", "Item offset mismatch, received size: 5000, given offset: 9000, asset size: 9000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { store->createAssetWriterSync(item->publicHash, c.offset); }), c.syncError);
        EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { store->createAssetWriterAsync(item->publicHash, c.offset, 1); }),
                  c.asyncError);
    }
    // The refused calls did not touch the item, so a correct resume would still be possible.
    EXPECT_EQ(item->receivedSize.load(), 5000u);
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { store->createAssetWriterSync(publicHashOf("unknown"), 0); }),
              "Failed to find asset");
    // Offset 0 restarts: the file is cut and the count reset before the writer exists.
    auto writer = store->createAssetWriterSync(item->publicHash, 0);
    EXPECT_EQ(item->receivedSize.load(), 0u);
    EXPECT_EQ(QFileInfo(item->filePath).size(), 0);
    // The first writer is still alive at this point, which blocks the other factories too. The
    // file writer's factory reports it with an exception type of its own.
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { store->createAssetWriterAsync(item->publicHash, 0, 2); }),
              "Asset file is already being written to");
    EXPECT_THROW(store->createAssetWriterFile(item->publicHash), AssetStorage::DuplicateWriter);
    // The refusals above left the first writer usable, so it can still finish the item.
    ASSERT_TRUE(writer->writeSync(content));
    EXPECT_TRUE(item->verified);
}

TEST_F(AssetWriterTest, VerifiedItemIsNeverRestartedOrAppendedTo)
{
    const QByteArray content = bytes(500, 8);
    auto item = announce(content);
    // The temporary writer is destroyed at the end of this statement. The refusals below therefore
    // come from the verified state and not from a writer that is still attached.
    ASSERT_TRUE(store->createAssetWriterSync(item->publicHash, 0)->writeSync(content));
    ASSERT_TRUE(item->verified);
    // Offset 0 would otherwise mean a restart that cuts the file, and 500 equals the received size
    // and would otherwise be a valid resume.
    for (uint64_t offset : {uint64_t(0), uint64_t(500)}) {
        EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { store->createAssetWriterAsync(item->publicHash, offset, 1); }),
                  "Asset is already complete");
        EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { store->createAssetWriterSync(item->publicHash, offset); }),
                  "Asset is already complete");
    }
    EXPECT_TRUE(item->verified);
    EXPECT_EQ(readFile(item->filePath), content);
}

TEST_F(AssetWriterTest, ChunksPastTheAnnouncedSizeAreRefused)
{
    const QByteArray content = bytes(1000, 9);
    auto item = announce(content);
    auto sync = store->createAssetWriterSync(item->publicHash, 0);
    ASSERT_TRUE(sync->writeSync(content.left(600)));
    // 600 bytes held plus 400 and the 5 extra make 1005, above the announced 1000. The chunk is
    // refused as a whole: the count stays at 600 instead of filling up to the limit.
    EXPECT_FALSE(sync->writeSync(content.mid(600) + "extra"));
    EXPECT_EQ(failureText(*sync), "Chunk exceeds the asset size");
    EXPECT_EQ(item->receivedSize.load(), 600u);
    // Frees the item, since a second writer would be refused while this one lives.
    sync.reset();

    auto async = store->createAssetWriterAsync(item->publicHash, 600, 1);
    // The asynchronous writer checks the size in the caller's thread and throws at once, before
    // anything is queued, so the queued end does not move.
    EXPECT_THROW(async->write(content.mid(600) + "x"), std::invalid_argument);
    EXPECT_EQ(async->queuedEnd(), 600u);
}

TEST_F(AssetWriterTest, EmptyChunks)
{
    const QByteArray content = bytes(3000, 10);
    auto item = partly(content, 1000);
    std::atomic<int> changes{0};
    auto owner = std::make_shared<int>();
    item->onChanged.addListener(owner, [&] { ++changes; });
    auto writer = store->createAssetWriterSync(item->publicHash, 1000);
    // The baseline is read after the writer exists, so that a notification caused by creating it
    // is not blamed on the empty write.
    const int afterAttach = changes.load();
    EXPECT_TRUE(writer->writeSync(QByteArray()));
    EXPECT_EQ(changes.load(), afterAttach);
    // With 1000 of 3000 bytes present an empty chunk succeeds but completes nothing.
    EXPECT_FALSE(settled(*writer));
    writer.reset();

    // A complete, unverified file is verified by an empty chunk.
    auto complete = partly(bytes(700, 11), 700);
    // The offset equals the full size, so there is nothing left to send, and the empty write
    // serves to run the digest over the 700 bytes on disk.
    auto verifier = store->createAssetWriterSync(complete->publicHash, 700);
    EXPECT_TRUE(verifier->writeSync(QByteArray()));
    EXPECT_TRUE(complete->verified);
}

// 300000 bytes in chunks of 24576 make twelve full chunks and a last one of 5088. The queued end
// advances as soon as write returns, whether or not the pool has stored the chunk yet.
TEST_F(AssetWriterTest, AsyncWriterWritesQueuedChunksOnThePool)
{
    const QByteArray content = bytes(300000, 12);
    auto item = announce(content);
    auto writer = store->createAssetWriterAsync(item->publicHash, 0, 42);
    EXPECT_EQ(writer->connectionId(), 42u);
    auto done = writer->finished().getFuture();
    for (int offset = 0; offset < content.size(); offset += 24576) {
        EXPECT_EQ(writer->queuedEnd(), static_cast<uint64_t>(offset));
        writer->write(content.mid(offset, 24576));
    }
    EXPECT_EQ(writer->queuedEnd(), static_cast<uint64_t>(content.size()));
    std::weak_ptr<AssetWriterAsync> weak = writer;
    writer.reset(); // the pool holds it while it works
    ASSERT_TRUE(TestSupport::waitFor([&] { return done.isReady(); }));
    EXPECT_TRUE(done.hasValue());
    EXPECT_TRUE(item->verified);
    EXPECT_EQ(readFile(item->filePath), content);
    // Expiry shows that the pool lets go of the writer once the work is done; a reference kept
    // there would leave the item blocked.
    ASSERT_TRUE(TestSupport::waitFor([&] { return weak.expired(); }));
}

TEST_F(AssetWriterTest, AsyncWriterTimesOutAfterAnIdlePeriodOnlyOnceChunksFlowed)
{
    const QByteArray content = bytes(2000, 13);
    auto item = announce(content);
    auto writer = store->createAssetWriterAsync(item->publicHash, 0, 1);
    writer->write(content.left(1000));
    // Waits until the chunk is on disk, because the idle check concerns a writer that has received
    // data and then hears nothing more.
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->receivedSize.load() == 1000; }));
    // The pool scheduled the idle check kIdleTimeoutSecs ahead; the test plays the clock by running
    // the task at that time itself.
    ASSERT_TRUE(TestSupport::waitFor([&] { return writer->scheduledTime() > Ferrow::TimeStamp::currentTime(); }));
    // runNow declines while the pool thread is still inside the pass that scheduled the check.
    ASSERT_TRUE(TestSupport::waitFor([&] { return writer->runNow(); }));
    EXPECT_EQ(failureText(*writer), "Operation timed out");
    // A timed-out writer is finished for good and is not scheduled again.
    EXPECT_EQ(writer->state(), Ferrow::Task::State::Done);
    // Later chunks are dropped but still counted.
    writer->write(content.mid(1000));
    // The queued end follows what the sender handed over, the received size what reached the disk,
    // so after the timeout they differ: 2000 against 1000.
    EXPECT_EQ(writer->queuedEnd(), 2000u);
    EXPECT_EQ(item->receivedSize.load(), 1000u);
}

TEST_F(AssetWriterTest, AsyncWriterIdleCheckIsReArmedByEveryChunk)
{
    const QByteArray content = bytes(3000, 14);
    auto item = announce(content);
    auto writer = store->createAssetWriterAsync(item->publicHash, 0, 1);
    writer->write(content.left(1000));
    ASSERT_TRUE(TestSupport::waitFor([&] { return writer->scheduledTime() > Ferrow::TimeStamp::currentTime(); }));
    writer->write(content.mid(1000, 1000)); // arrives within the idle time
    // Both conditions are needed. The scheduled time alone may still be the one armed after the
    // first chunk, and the size alone may be seen before the check is armed again.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return item->receivedSize.load() == 2000 && writer->scheduledTime() > Ferrow::TimeStamp::currentTime();
    }));
    // The chunk came within the idle time, so the writer is still alive; the check after it times out.
    EXPECT_FALSE(settled(*writer));
    // runNow declines while the pool thread is still inside the pass that scheduled the check.
    ASSERT_TRUE(TestSupport::waitFor([&] { return writer->runNow(); }));
    // The earlier chunk only postponed the timeout; with no further data the next check ends the
    // writer.
    EXPECT_EQ(failureText(*writer), "Operation timed out");
}

TEST_F(AssetWriterTest, AsyncWriterWakeUpAfterItsChunkWasTakenIsNoIdleCheck)
{
    // A chunk queued while a run is going is taken by that run; the wake-up its write asks for comes
    // after the run armed the idle check, finds the queue empty and must not end the writer.
    const QByteArray content = bytes(2000, 16);
    auto item = announce(content);
    auto writer = store->createAssetWriterAsync(item->publicHash, 0, 1);
    auto done = writer->finished().getFuture();
    writer->write(content.left(1000));
    ASSERT_TRUE(TestSupport::waitFor([&] { return writer->scheduledTime() > Ferrow::TimeStamp::currentTime(); }));
    // Starts a run ahead of the armed time with an empty queue. The writer has to tell this from a
    // real idle check, although both find nothing to write.
    writer->activate(); // the late wake-up of a write whose chunk is already on disk
    // Waits for either outcome, so a writer that ended by mistake is reported by the next
    // expectation and not as a timeout of the wait.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return settled(*writer) || writer->scheduledTime() > Ferrow::TimeStamp::currentTime(); }));
    EXPECT_FALSE(settled(*writer));
    // The remaining half goes through, which shows that the writer is still working and not merely
    // unsettled.
    writer->write(content.mid(1000));
    ASSERT_TRUE(TestSupport::waitFor([&] { return done.isReady(); }));
    EXPECT_TRUE(done.hasValue());
    EXPECT_TRUE(item->verified);
}

TEST_F(AssetWriterTest, AsyncWriterBoundsItsQueue)
{
    const QByteArray content = bytes(5000, 15);
    auto item = announce(content);
    store->setMaxQueuedBytesPerWriter(3000);
    auto writer = store->createAssetWriterAsync(item->publicHash, 0, 1);
    // Cancelling has to come before the first write; otherwise the pool could drain the queue and
    // the second chunk might fit.
    writer->cancel(); // nothing is written, so the queue only grows
    writer->write(content.left(2000));
    // 2000 bytes are queued and another 2000 would make 4000, above the limit of 3000. The refused
    // chunk leaves the queued end at 2000.
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { writer->write(content.mid(2000, 2000)); }), "Too much asset data queued");
    EXPECT_EQ(writer->queuedEnd(), 2000u);
}

// Cancelling stops the work without settling the future. Whoever waits on it learns of the end
// when the writer and its promise are destroyed, and then sees a broken promise instead of an
// asset error.
TEST_F(AssetWriterTest, CancelledWriterLeavesItsCompletionToItsDestruction)
{
    const QByteArray content = bytes(5000, 16);
    auto item = announce(content);
    auto writer = store->createAssetWriterAsync(item->publicHash, 0, 1);
    auto done = writer->finished().getFuture();
    writer->cancel();
    writer->write(content.left(100));
    EXPECT_FALSE(done.isReady());
    writer.reset();
    // The release may not destroy the writer at once if another holder remains, hence the wait
    // instead of a direct check.
    ASSERT_TRUE(TestSupport::waitFor([&] { return done.isReady(); }));
    EXPECT_THROW(done.value(), Futures::BrokenPromise);
    EXPECT_EQ(item->receivedSize.load(), 0u);
}

TEST_F(AssetWriterTest, WritersFailWhenTheStoreIsGone)
{
    const QByteArray content = bytes(100, 17);
    auto item = announce(content);
    auto writer = store->createAssetWriterSync(item->publicHash, 0);
    // The writer does not keep the store alive, so its next write has to cope with a store that is
    // gone.
    std::weak_ptr<AssetStorage> weak = store;
    store.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return weak.expired(); })); // the start-up may still hold it
    EXPECT_FALSE(writer->writeSync(content));
    EXPECT_EQ(failureText(*writer), "AssetStorage not found");
    // The failure comes before the file is created, so nothing is left behind on disk.
    EXPECT_FALSE(QFileInfo::exists(item->filePath));
}

TEST_F(AssetWriterTest, FileWriterCopiesAndMoves)
{
    const QByteArray content = bytes(200000, 18);
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    writeFile(source, content);
    auto item = announce(content);
    auto copier = store->createAssetWriterFile(item->publicHash);
    auto copied = copier->finished().getFuture();
    copier->copyFile(source);
    // The file writer needs no handle from its caller once the job has started; the future taken
    // before tells the result.
    copier.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return copied.isReady(); }));
    EXPECT_TRUE(copied.hasValue());
    EXPECT_TRUE(item->verified);
    // A copy leaves its source in place, unlike the move below.
    EXPECT_TRUE(QFileInfo::exists(source));

    const QByteArray other = bytes(1000, 19);
    auto moved = announce(other);
    writeFile(moved->filePath, "stale"); // an existing target is replaced
    writeFile(source, other);
    auto mover = store->createAssetWriterFile(moved->publicHash);
    auto movedDone = mover->finished().getFuture();
    mover->moveFile(source);
    mover.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return movedDone.isReady(); }));
    EXPECT_TRUE(movedDone.hasValue());
    EXPECT_EQ(readFile(moved->filePath), other);
    EXPECT_FALSE(QFileInfo::exists(source));
}

TEST_F(AssetWriterTest, MoveAcrossFileSystemsKeepsTheSourceUnlessTheCopyIsVerified)
{
    // A plain rename does not work between file systems, so this path needs a second one. Where
    // none is writable the test is skipped and does not fail.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    Ferrow::TemporaryDir shm(QStringLiteral("/dev/shm/assets-XXXXXX"));
    const QByteArray content = bytes(5000, 20);
    const QString good = shm.filePath(QStringLiteral("good"));
    writeFile(good, content);
    auto item = announce(content);
    auto mover = store->createAssetWriterFile(item->publicHash);
    auto done = mover->finished().getFuture();
    mover->moveFile(good);
    mover.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return done.isReady(); }));
    EXPECT_TRUE(done.hasValue());
    // The source may go once the copy has been verified.
    EXPECT_FALSE(QFileInfo::exists(good));

    // Same size, other bytes: the copy is rejected and the source stays.
    QByteArray bad = bytes(5000, 21);
    // The bytes come from seed 21 while the item is announced with those of seed 22. Both are 5000
    // long, so the digest alone tells them apart.
    const QString badPath = shm.filePath(QStringLiteral("bad"));
    writeFile(badPath, bad);
    auto target = announce(bytes(5000, 22));
    auto mover2 = store->createAssetWriterFile(target->publicHash);
    auto done2 = mover2->finished().getFuture();
    mover2->moveFile(badPath);
    mover2.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return done2.isReady(); }));
    EXPECT_THROW(done2.value(), std::runtime_error);
    // Deleting the source before the verification would lose the file, because the rejected copy
    // is no substitute.
    EXPECT_TRUE(QFileInfo::exists(badPath));
}

// The source ends after 150000 of the announced 200000 bytes. The copy fails, but the count keeps
// what was stored, so a later writer can resume at offset 150000.
TEST_F(AssetWriterTest, CopyFromAShortSourceKeepsTheCopiedBytes)
{
    const QByteArray content = bytes(200000, 23);
    const QString source = dir.filePath(QStringLiteral("short.bin"));
    writeFile(source, content.left(150000));
    auto item = announce(content);
    auto copier = store->createAssetWriterFile(item->publicHash);
    auto done = copier->finished().getFuture();
    copier->copyFile(source);
    copier.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return done.isReady(); }));
    EXPECT_TRUE(done.hasException());
    EXPECT_EQ(item->receivedSize.load(), 150000u);
    EXPECT_FALSE(item->verified);
}

} // namespace
