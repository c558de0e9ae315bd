/*
 * Checks the asset store: how files are named and hashed, how start-up reconciles table rows with
 * the files on disk, how items are registered, and which files are deleted. Start-up tests plant
 * rows and files before they call start(), because that is when the two are matched. They then
 * compare the store's items, the disk and the rows, which have to agree afterwards. The naming and
 * hash helpers are tested without a store.
 */
#include "AssetTestSupport.h"
#include "support/FunctionThread.h"
#include "support/Gate.h"
#include "support/WaitFor.h"

#include "assets/AssetStorage.h"
#include "assets/AssetWriterSync.h"
#include "ferrow/Blake3.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

using namespace Korrin;
using namespace AssetTest;

namespace {

using AssetStorageTest = StoreFixture;

TEST(AssetStorageNames, RelativeFilePathTakesTheSuffixOfTheLastPathComponentOnly)
{
    // Four digits and 60 zeros make a full 32-byte hash. Its first byte, ab, names the folder, and
    // the file name repeats the whole hash.
    const QByteArray hash = QByteArray::fromHex("ab12" + QByteArray(60, '0'));
    const QString hex = QString::fromLatin1(hash.toHex());
    // The dot in "a.b/file" belongs to the folder part and gives no suffix. The case of .PDF is
    // kept, and a name that is empty or has no dot gives the bare hash.
    struct Case {
        const char* name;
        QString expected;
    } cases[] = {
        {"a.b/file", QStringLiteral("ab/") + hex},
        {"notes.txt", QStringLiteral("ab/") + hex + QStringLiteral(".txt")},
        {"plan.PDF", QStringLiteral("ab/") + hex + QStringLiteral(".PDF")},
        {"nodot", QStringLiteral("ab/") + hex},
        {"", QStringLiteral("ab/") + hex},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AssetStorage::relativeFilePath(hash, QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST(AssetStorageNames, HashesAreBlake3AndThePublicHashIsTheHashOfThePrivateOne)
{
    const QByteArray empty = AssetStorage::privateHashData(QByteArray());
    // The BLAKE3 digest of empty input pins the algorithm. Paths are built from these hashes, so
    // another result would leave existing files under names the store no longer looks for.
    EXPECT_EQ(empty.toHex(), QByteArray("af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"));
    EXPECT_EQ(AssetStorage::publicHash(empty), Ferrow::Blake3::hashData(empty));
    // An empty private hash, as in a row whose content was never hashed, gives an empty public
    // hash and not the digest of nothing.
    EXPECT_TRUE(AssetStorage::publicHash(QByteArray()).isEmpty());
    // Twelve digits, the first six bytes of the hash.
    EXPECT_EQ(shortHexHash(empty), QByteArray("af1349b9f5f9"));
    EXPECT_TRUE(AssetStorage::assetFileRe().match(QString::fromLatin1(empty.toHex())).hasMatch());
    EXPECT_FALSE(AssetStorage::assetFileRe().match(QString::fromLatin1(empty.toHex().toUpper())).hasMatch());
    // A dot with no suffix after it is rejected, just like uppercase digits.
    EXPECT_FALSE(AssetStorage::assetFileRe().match(QString::fromLatin1(empty.toHex()) + QStringLiteral(".")).hasMatch());
}

TEST_F(AssetStorageTest, StartUpWithTenThousandFilesTrustsVerifiedRowsAndAdoptsFilesWithoutRows)
{
    constexpr int kRows = 10000;
    // One transaction for all the inserts; otherwise SQLite would commit each of the 10000 rows by
    // itself, which is far slower.
    ASSERT_TRUE(exec(QStringLiteral("BEGIN")));
    for (int i = 0; i < kRows; ++i) {
        const QByteArray content = bytes(64, i);
        const QByteArray privateHash = AssetStorage::privateHashData(content);
        const QByteArray publicHash = AssetStorage::publicHash(privateHash);
        insertRow(publicHash, privateHash, content.size(), true, QStringLiteral("f%1.bin").arg(i));
        writeFile(pathFor(publicHash, QStringLiteral("f%1.bin").arg(i)), content);
    }
    ASSERT_TRUE(exec(QStringLiteral("COMMIT")));
    // Files without rows: one matching its name (adopted), one not (deleted), one foreign name (kept).
    const QByteArray adopted = bytes(100, -1);
    writeFile(pathFor(publicHashOf(adopted)), adopted);
    const QString mismatched = pathFor(publicHashOf("other"));
    writeFile(mismatched, "not the content");
    const QString foreign = root() + QStringLiteral("/readme.txt");
    writeFile(foreign, "keep");

    start();
    // The 10000 known rows and the adopted file. The mismatched file and the foreign one must not
    // become items.
    EXPECT_EQ(store->items().size(), static_cast<size_t>(kRows + 1));
    for (const auto& [hash, item] : store->items()) {
        ASSERT_TRUE(item->verified) << hash.toHex().constData();
        ASSERT_EQ(item->receivedSize.load(), item->size);
        ASSERT_TRUE(QFileInfo::exists(item->filePath));
    }
    const auto item = store->item(publicHashOf(adopted));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->originalFilename.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(mismatched));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), kRows + 1);
    // One folder for each possible first byte of a hash, 00 to ff.
    EXPECT_EQ(QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 256);
}

TEST_F(AssetStorageTest, CorruptFileIsFoundAtStartUpAndNeverServed)
{
    const QByteArray content = bytes(5000, 7);
    const QByteArray hash = publicHashOf(content);
    // Neither verified nor given a private hash, so the row can't be taken at its word and the
    // file has to be hashed at start-up.
    insertRow(hash, QByteArray(), content.size(), false, QStringLiteral("photo.jpg"));
    QByteArray corrupt = content;
    // XOR with a non-zero value is sure to change the byte, while the size stays 5000. A check of
    // the size alone would let this file pass.
    corrupt[100] = static_cast<char>(corrupt[100] ^ 0x5a);
    writeFile(pathFor(hash, QStringLiteral("photo.jpg")), corrupt);

    start();
    const auto item = store->item(hash);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->verified);
    // Nothing of the corrupt file is kept: the count returns to 0 and the file is removed, so a
    // new transfer has to begin at offset 0.
    EXPECT_EQ(item->receivedSize.load(), 0u);
    EXPECT_FALSE(QFileInfo::exists(item->filePath));
    EXPECT_FALSE(rowVerified(hash).toBool());
    // A transfer of the right bytes from offset 0 then verifies it.
    auto writer = store->createAssetWriterSync(hash, 0);
    EXPECT_TRUE(writer->writeSync(content));
    EXPECT_TRUE(item->verified);
    EXPECT_EQ(readFile(item->filePath), content);
    EXPECT_TRUE(rowVerified(hash).toBool());
}

TEST_F(AssetStorageTest, StartUpStatesOfKnownRows)
{
    const QByteArray missing = bytes(10, 1), partial = bytes(3000, 2), complete = bytes(300, 3), big = bytes(900, 4);
    // The row claims a verified asset, but no file is written for it. Start-up has to withdraw the
    // flag both in the item and in the table.
    insertRow(publicHashOf(missing), AssetStorage::privateHashData(missing), missing.size(), true);
    insertRow(publicHashOf(partial), QByteArray(), partial.size(), false);
    insertRow(publicHashOf(complete), QByteArray(), complete.size(), false);
    insertRow(publicHashOf(big), QByteArray(), big.size(), false);
    writeFile(pathFor(publicHashOf(partial)), partial.left(1000));
    writeFile(pathFor(publicHashOf(complete)), complete);
    // Two files of one asset: the larger one stays.
    writeFile(pathFor(publicHashOf(big)), big.left(10));
    // Outside the usual two-digit folders and with a suffix the row doesn't know; the digest in
    // the name is what ties the file to its asset.
    const QString bigSecond = root() + QStringLiteral("/extra/") + QString::fromLatin1(publicHashOf(big).toHex()) +
                              QStringLiteral(".bin");
    writeFile(bigSecond, big);

    start();
    const auto m = store->item(publicHashOf(missing));
    EXPECT_FALSE(m->verified);
    EXPECT_EQ(m->filePath, pathFor(publicHashOf(missing)));
    EXPECT_FALSE(rowVerified(publicHashOf(missing)).toBool());

    const auto p = store->item(publicHashOf(partial));
    EXPECT_FALSE(p->verified);
    // A short file is kept as a partial transfer, with 1000 of 3000 bytes counted as received. It
    // is not treated as corrupt.
    EXPECT_EQ(p->receivedSize.load(), 1000u);

    const auto c = store->item(publicHashOf(complete));
    EXPECT_TRUE(c->verified);
    // The row had no private hash; it was filled in when the file was hashed.
    EXPECT_EQ(c->privateHash, AssetStorage::privateHashData(complete));
    EXPECT_TRUE(rowVerified(publicHashOf(complete)).toBool());

    const auto b = store->item(publicHashOf(big));
    // The item follows the surviving 900-byte file to its unusual path, and the 10-byte file at
    // the regular path is deleted.
    EXPECT_EQ(b->filePath, QFileInfo(bigSecond).absoluteFilePath());
    EXPECT_TRUE(b->verified);
    EXPECT_FALSE(QFileInfo::exists(pathFor(publicHashOf(big))));
}

TEST_F(AssetStorageTest, CreateOrFindItemRegistersOnceAndChecksHashAndSize)
{
    start();
    const QByteArray hash = publicHashOf("content");
    std::atomic<int> events{0};
    auto owner = std::make_shared<int>();
    store->onItemChanged.addListener(owner, [&](AssetStorage::ItemPtr) { ++events; });
    const auto item = store->createOrFindItem(QByteArray(), hash, 7, QStringLiteral("a.txt"));
    EXPECT_EQ(item->filePath, pathFor(hash, QStringLiteral("a.txt")));
    EXPECT_EQ(events.load(), 1);
    // A known hash returns the same item and ignores the new size and name, so size stays 7, the
    // path keeps .txt, and there is neither a second event nor a second row.
    EXPECT_EQ(store->createOrFindItem(QByteArray(), hash, 99, QStringLiteral("b.png")), item);
    EXPECT_EQ(item->size, 7u);
    EXPECT_EQ(events.load(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT original_filename FROM asset_files")).toString(), QStringLiteral("a.txt"));

    EXPECT_THROW(store->createOrFindItem(QByteArray(), QByteArray(), 1, QString()), std::invalid_argument);
    // One byte short of the 32 a hash needs; it is refused like the empty hash above.
    EXPECT_THROW(store->createOrFindItem(QByteArray(), hash.left(31), 1, QString()), std::invalid_argument);
    store->setMaxAssetSize(1000);
    // One byte over the limit of 1000. The refusal comes before registration, so the lookup below
    // finds no item.
    EXPECT_THROW(store->createOrFindItem(QByteArray(), publicHashOf("big"), 1001, QString()), std::invalid_argument);
    EXPECT_FALSE(store->item(publicHashOf("big")));
}

TEST_F(AssetStorageTest, EmptyAssetIsCompleteOnceRegistered)
{
    start();
    const auto empty = store->createOrFindItem(QByteArray(), publicHashOf(QByteArray()), 0, QString());
    // No chunk ever arrives for an asset of 0 bytes, so registering it has to create and verify
    // the file. That may finish after the call returns, hence the wait.
    ASSERT_TRUE(TestSupport::waitFor([&] { return empty->verified.load(); }));
    EXPECT_TRUE(QFileInfo::exists(empty->filePath));
    // Any other hash with size 0 is a corrupted file.
    const auto wrong = store->createOrFindItem(QByteArray(), publicHashOf("x"), 0, QString());
    ASSERT_TRUE(TestSupport::waitFor([&] { return !QFileInfo::exists(wrong->filePath); }));
    EXPECT_FALSE(wrong->verified);
}

TEST_F(AssetStorageTest, LookupWaitsForTheStartUpButItemsDoesNot)
{
    const QByteArray content = bytes(10, 9);
    insertRow(publicHashOf(content), QByteArray(), 10, false);
    TestSupport::Gate release;
    connection->add([&] { release.wait(); }); // holds the table load back
    store = AssetStorage::create(root(), connection);
    std::atomic<bool> found{false};
    // item() blocks until the rows are loaded, so it needs a thread of its own; called here, it
    // would keep the test from ever opening the gate.
    TestSupport::FunctionThread lookup(QStringLiteral("lookup"), [&] { found = store->item(publicHashOf(content)) != nullptr; });
    lookup.start();
    // items() returns at once with what is loaded so far, which is nothing while the gate is
    // closed.
    EXPECT_TRUE(store->items().empty());
    EXPECT_FALSE(found.load());
    release.open();
    // The gate has to be open before this wait, as the lookup can't return until the table has
    // been loaded.
    lookup.wait(0);
    EXPECT_TRUE(found.load());
}

TEST_F(AssetStorageTest, DeleteFilesRemovesOnlyStoreFilesBelowAnAbsoluteDirectory)
{
    start();
    const QString asset = pathFor(publicHashOf("a"));
    writeFile(asset, "a");
    // Lies inside one of the store's own folders, but its name is not a hash, so the deletion must
    // pass it by.
    const QString other = root() + QStringLiteral("/00/notes.txt");
    writeFile(other, "n");
    // A relative path and an empty one must delete nothing; they could otherwise resolve against
    // the current directory.
    AssetStorage::deleteFiles(QStringLiteral("relative/path"));
    AssetStorage::deleteFiles(QString());
    EXPECT_TRUE(QFileInfo::exists(asset));
    AssetStorage::deleteFiles(root());
    EXPECT_FALSE(QFileInfo::exists(asset));
    EXPECT_TRUE(QFileInfo::exists(other));
    // Only files are removed; the 256 folders stay in place.
    EXPECT_EQ(QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 256);
}

} // namespace
