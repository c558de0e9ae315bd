/*
 * Checks that ExportFile writes, reads, probes and refuses export files, with the layout spelled
 * out byte by byte. The fixture holds one asset store to export from and one to import into, plus
 * a document whose info names its preview. Write tests compare the output with bytes that
 * FileBytes builds on its own. Read tests build such bytes, often cut or overwrite them at a
 * remembered offset, and feed them to a reader. Refusals are told apart by their trace text, so a
 * capture has to exist before the read it observes. Further tests cover the compressed JSON
 * blocks, including ones that declare a wrong uncompressed size.
 */
#include "ExportTestSupport.h"

#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include "client/ExportFile.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QtEndian>

#include <map>
#include <string>

using namespace Korrin;
using namespace ExportTest;

namespace {

// Builds export file bytes field by field, independently of the writer, and remembers where each
// named field starts so that a test can cut or change it.
class FileBytes {
public:
    // A mark names the position of the next byte appended, so it goes in front of the field it
    // names. Marking a name again keeps the later position.
    FileBytes& mark(const std::string& name)
    {
        at[name] = bytes.size();
        return *this;
    }
    FileBytes& raw(const QByteArray& data)
    {
        bytes += data;
        return *this;
    }
    // The keys and the format chunk end in a NUL instead of carrying a length: text("ast") appends
    // the four bytes 61 73 74 00.
    FileBytes& text(const QByteArray& data) { return raw(data).raw(QByteArray(1, '\0')); }
    FileBytes& u32(uint32_t value)
    {
        // Little-endian whatever the byte order of the machine: 65 becomes 41 00 00 00.
        char le[4];
        qToLittleEndian(value, le);
        return raw(QByteArray(le, 4));
    }
    FileBytes& u64(uint64_t value)
    {
        char le[8];
        qToLittleEndian(value, le);
        return raw(QByteArray(le, 8));
    }
    // Four length bytes, then the data. An empty block is just four zero bytes.
    FileBytes& block(const QByteArray& data) { return u32(uint32_t(data.size())).raw(data); }
    // Appends key, hash block, name block, eight-byte data size and data. The tag prefixes the
    // marks, which keeps the fields of two records apart. The hash is not checked against the
    // data, so a test may pair them at will. With a 32-byte hash and the name "photo.png" the data
    // starts 4 + 36 + 13 + 8 = 61 bytes after the start of the key.
    FileBytes& record(const QByteArray& hash, const QByteArray& name, const QByteArray& data, const std::string& tag)
    {
        mark(tag + " key").text("ast").mark(tag + " hash length").block(hash).mark(tag + " name length").block(name);
        return mark(tag + " size").u64(uint64_t(data.size())).mark(tag + " data").raw(data);
    }

    QByteArray bytes;
    // Offsets into bytes. The tests look them up with the map's at(), so a misspelt field name
    // throws instead of quietly giving offset 0.
    std::map<std::string, int> at;
};

// One line of JSON, unlike the indented text the writer produces, so the reader has to parse it
// rather than match the writer's spacing. The version is a JSON string, not a number.
QByteArray formatText(const QByteArray& version = "2", const QByteArray& created = "2026-12-15T10:11:12.345")
{
    return "{\"created\": \"" + created + "\", \"version\": \"" + version + "\"}";
}

QByteArray hexOf(const QByteArray& bytes)
{
    return bytes.toHex();
}

// The stores, the document and the directory are made anew for each test, so a test may change the
// document or damage a stored file without affecting the next one.
class ExportFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        big = AssetTest::bytes(1200000, 1); // more than two copy chunks
        small = AssetTest::bytes(777, 2);
        bigAsset = source.add(big, QStringLiteral("photo.png"));
        // Letters outside ASCII, so that the name has to survive its way through UTF-8 in the
        // file.
        smallAsset = source.add(small, QStringLiteral("Ünïcode name.pdf"));
        emptyAsset = source.add(QByteArray(), QStringLiteral("empty.txt"));
        // A failed ASSERT in SetUp keeps gtest from running the test body, so no test starts while
        // the empty asset is still unverified.
        ASSERT_TRUE(waitForVerified(source.store, emptyAsset.hash));
        // The preview is named by the hex text of the small asset's hash. In validFile() that
        // record comes second, behind the big one.
        document.info = compressedJson({{"name", "Canvas"},
                                        {"id", "0b5e3c52-1d6f-4c53-9a7e-3c1f0e2d4b6a"},
                                        {"preview", QString::fromLatin1(hexOf(smallAsset.hash))}});
        document.nodes = compressedJson({{"nodes", QJsonArray{QJsonObject{{"name", "root"}}}}});
        document.assets = {bigAsset, smallAsset, emptyAsset};
        path = work.filePath(QStringLiteral("canvas.qvbrevia"));
    }

    // A valid version 2 file with the fixture's document and its two non-empty assets.
    FileBytes validFile(const QByteArray& format = formatText())
    {
        // Copies document.info and document.nodes as they are at the time of the call, so a test
        // that needs another info sets it first.
        FileBytes file;
        file.mark("start").text("quadrelle").mark("format").text(format).mark("info length").block(document.info);
        file.mark("nodes length").block(document.nodes);
        file.record(bigAsset.hash, "photo.png", big, "big").record(smallAsset.hash, "small.pdf", small, "small");
        return file.mark("end").text("end");
    }

    void writeBytes(const QByteArray& bytes) { AssetTest::writeFile(path, bytes); }

    TestStore source;
    // Starts without the document's assets, so content found here after an import came out of the
    // file.
    TestStore target;
    Ferrow::TemporaryDir work;
    QByteArray big;
    QByteArray small;
    AssetInfo bigAsset;
    AssetInfo smallAsset;
    AssetInfo emptyAsset;
    DocumentJSON document;
    QString path;
};

TEST_F(ExportFileTest, ExportThenImportGivesTheSameDocumentAndAssetData)
{
    // The counters are static and carry over from earlier tests in the process, so only the
    // difference is meaningful: 1200000 + 777 = 1200777 bytes, with nothing added by the empty
    // asset.
    const uint64_t exportedBefore = ExportFile::exportedAssetBytes();
    ExportFile writer;
    ASSERT_TRUE(writer.write(path, document, source.store, true));
    EXPECT_EQ(writer.version(), 2);
    EXPECT_TRUE(writer.created().isValid());
    EXPECT_EQ(ExportFile::exportedAssetBytes() - exportedBefore, uint64_t(big.size() + small.size()));

    const uint64_t importedBefore = ExportFile::importedAssetBytes();
    // A separate object reads the file, so nothing the writer remembers can hide a value missing
    // on disk.
    ExportFile reader;
    ASSERT_TRUE(reader.read(path, target.store));
    EXPECT_EQ(reader.version(), 2);
    EXPECT_EQ(reader.created(), writer.created());
    EXPECT_EQ(reader.document().info, document.info);
    EXPECT_EQ(reader.document().nodes, document.nodes);
    EXPECT_EQ(reader.document().assets, document.assets);
    EXPECT_EQ(ExportFile::importedAssetBytes() - importedBefore, uint64_t(big.size() + small.size()));
    for (const AssetInfo& asset : document.assets) {
        const auto item = target.store->item(AssetStorage::publicHash(asset.hash));
        ASSERT_TRUE(item) << asset.fileName.toStdString();
        // Once the loop is through, all three assets are verified, and the second import below
        // meets finished files rather than ones still being checked.
        EXPECT_TRUE(waitForVerified(target.store, asset.hash));
        EXPECT_EQ(target.contentOf(asset.hash), source.contentOf(asset.hash));
        EXPECT_EQ(item->originalFilename, asset.fileName);
    }

    // A second import of the same file finds every asset complete and copies nothing.
    const uint64_t importedAfterFirst = ExportFile::importedAssetBytes();
    ExportFile again;
    ASSERT_TRUE(again.read(path, target.store));
    EXPECT_EQ(again.document().assets, document.assets);
    EXPECT_EQ(ExportFile::importedAssetBytes(), importedAfterFirst);
}

TEST_F(ExportFileTest, WrittenBytesFollowTheDocumentedLayout)
{
    document.assets = {smallAsset, emptyAsset};
    ExportFile writer;
    ASSERT_TRUE(writer.write(path, document, source.store, true));
    const QByteArray written = AssetTest::readFile(path);

    // The format chunk is Qt's indented JSON with the writing time and version "2".
    const int formatEnd = written.indexOf('\0', 10);
    // The start key takes nine letters and a NUL, so the format chunk starts at offset 10 and runs
    // to the next NUL. A missing terminator would give -1 and an empty chunk 10; both fail here.
    ASSERT_GT(formatEnd, 10);
    const QByteArray format = written.mid(10, formatEnd - 10);
    const QByteArray created = writer.created().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
    EXPECT_EQ(format, "{\n    \"created\": \"" + created + "\",\n    \"version\": \"2\"\n}\n");

    // The format chunk contains the writing time, so it is taken from the file after the
    // comparison above. The other bytes are built from the inputs.
    FileBytes expected;
    expected.text("quadrelle").text(format).block(document.info).block(document.nodes);
    expected.record(smallAsset.hash, smallAsset.fileName.toUtf8(), small, "small");
    // An empty asset still gets a record: its size field is eight zero bytes and the next key
    // follows directly.
    expected.record(emptyAsset.hash, "empty.txt", QByteArray(), "empty").text("end");
    EXPECT_BYTES_EQ(written, expected.bytes);

    // Without assets: start key, format chunk, info, nodes, end key.
    document.assets.clear();
    ASSERT_TRUE(ExportFile().write(path, document, source.store, true));
    const QByteArray plain = AssetTest::readFile(path);
    FileBytes bare;
    // This write has a creation time of its own, so its own format chunk is lifted out, from
    // offset 10 up to the NUL.
    bare.text("quadrelle").text(plain.mid(10, plain.indexOf('\0', 10) - 10)).block(document.info);
    EXPECT_BYTES_EQ(plain, bare.block(document.nodes).text("end").bytes);
}

TEST_F(ExportFileTest, AssetsTheStoreCannotProvideAreLeftOut)
{
    // One asset the store never had, one whose stored file no longer has the listed size.
    const AssetInfo unknown{AssetStorage::privateHashData("not stored"), 10, QStringLiteral("gone.png")};
    // The entry goes on listing 777 bytes after the file on disk is cut to 100.
    AssetInfo shrunk = smallAsset;
    const auto item = source.store->item(AssetStorage::publicHash(smallAsset.hash));
    AssetTest::writeFile(item->filePath, small.left(100));
    document.assets = {unknown, shrunk, bigAsset};

    TestSupport::TraceCapture trace;
    // The write still returns true: an asset that is missing or has the wrong size costs its
    // record, not the export.
    ASSERT_TRUE(ExportFile().write(path, document, source.store, true));
    EXPECT_EQ(trace.count("ExportFile::writeAsset # asset " + shortHexHash(AssetStorage::publicHash(unknown.hash))
                          + " not found"),
              1)
        << trace.text().constData();
    EXPECT_EQ(trace.count("ExportFile::writeAsset # Asset size mismatch"), 1);

    ExportFile reader;
    ASSERT_TRUE(reader.read(path, target.store));
    // Three assets were listed and one record was written, so the reader must not show the others
    // even as empty entries.
    EXPECT_EQ(reader.document().assets, QList<AssetInfo>{bigAsset});
    EXPECT_FALSE(target.store->item(AssetStorage::publicHash(smallAsset.hash)));
}

TEST_F(ExportFileTest, OverwriteChoosesBetweenReplacingAndAFreeName)
{
    AssetTest::writeFile(path, "earlier");
    ExportFile writer;
    // Without overwrite the writer chooses a free name, with the counter in front of the suffix.
    // The path passed in is then not where the export went; fileName() tells.
    ASSERT_TRUE(writer.write(path, document, source.store, false));
    EXPECT_EQ(writer.fileName(), work.filePath(QStringLiteral("canvas (1).qvbrevia")));
    EXPECT_EQ(AssetTest::readFile(path), "earlier");

    ASSERT_TRUE(ExportFile().write(path, document, source.store, true));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ExportFile::canRead(&file));

    // A missing directory makes the write fail, and the attempt must not create it.
    EXPECT_FALSE(ExportFile().write(work.filePath(QStringLiteral("missing/dir/x.qvbrevia")), document, source.store,
                                    true));
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("missing"))));
}

// One truncation: the file keeps everything in front of the named field plus offset more bytes.
// The expected text is the trace of the step that has to fail.
struct Cut {
    const char* name;
    std::string field;
    int offset;
    QByteArray expected;
};

TEST_F(ExportFileTest, TruncatedFilesAreRefusedWithTheStepThatFailed)
{
    const FileBytes file = validFile();
    // Offsets count from the first byte of the field, and a block starts with its four length
    // bytes: "info length" + 7 leaves the length and three bytes of the info, "big name length" +
    // 6 leaves the length and "ph". A cut within a record's key is an issue with the contents;
    // once the key is read, the failure belongs to the asset. The rows follow the order of the
    // file, which the store check in the loop relies on.
    const Cut cuts[] = {
        {"inside the start key", "start", 5, "Issue with the start key"},
        {"before the format chunk", "format", 0, "ExportFile::readFormatChunk # Empty chunk"},
        {"inside the format chunk", "format", 12, "Issue with format chunk"},
        {"inside the info length", "info length", 2, "Issue with contents"},
        {"inside the info block", "info length", 7, "Issue with contents"},
        {"inside the nodes length", "nodes length", 1, "Issue with contents"},
        {"inside the nodes block", "nodes length", 6, "Issue with contents"},
        {"inside an asset key", "big key", 2, "Issue with contents"},
        {"inside a hash length", "big hash length", 2, "Issue with an asset"},
        {"inside a name", "big name length", 6, "Issue with an asset"},
        {"inside a data size", "big size", 5, "Issue with an asset"},
        {"inside the first chunk of data", "big data", 1000, "Issue with an asset"},
        {"inside the last data", "small data", 776, "Issue with an asset"},
        {"before the end key", "end", 0, "Issue with contents"},
        {"inside the end key", "end", 3, "Issue with contents"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        // For "small data" + 776 this drops the last of the 777 data bytes together with the end
        // key.
        writeBytes(file.bytes.left(file.at.at(cut.field) + cut.offset));
        TestSupport::TraceCapture trace;
        ExportFile reader;
        EXPECT_FALSE(reader.read(path, target.store));
        EXPECT_GE(trace.count(cut.expected), 1) << trace.text().constData();
        // A record that claims more data than the file holds is refused before the store sees it.
        if (cut.field == "big data") {
            // The target store is shared by all rows. This holds because no earlier cut contains
            // the whole big record; the rows after it do.
            EXPECT_FALSE(target.store->item(AssetStorage::publicHash(bigAsset.hash)));
        }
    }
}

// One overwrite at a field plus offset. The replacement covers exactly as many bytes as it has, so
// the file keeps its length and the fields behind it stay where they were marked.
struct Change {
    const char* name;
    std::string field;
    int offset;
    QByteArray bytes; // empty: the byte there is inverted
    QByteArray expected;
};

// Same byte order as FileBytes::u32, for replacing a length in finished bytes.
QByteArray le32(uint32_t value)
{
    char le[4];
    qToLittleEndian(value, le);
    return QByteArray(le, 4);
}

QByteArray le64(uint64_t value)
{
    char le[8];
    qToLittleEndian(value, le);
    return QByteArray(le, 8);
}

TEST_F(ExportFileTest, CorruptedFieldsAreRefusedWithAClearError)
{
    const FileBytes file = validFile();
    // Counts the bytes behind the nodes length field. A length of nodesLeft would just fit, so
    // nodesLeft + 1 is the smallest one the file cannot hold.
    const int nodesLeft = file.bytes.size() - file.at.at("nodes length") - 4;
    // The limits are tried one step beyond: 65 for the hash length and 4097 for a name of at most
    // 4096 bytes. A size of 1 << 63 would turn negative as a signed 64-bit number. Offset 9 of the
    // start key is its NUL, which read() insists on although canRead() does not look at it.
    const Change changes[] = {
        {"start key letter", "start", 8, "f", "Issue with the start key"},
        {"start key terminator", "start", 9, "x", "Issue with the start key"},
        {"info length above the file", "info length", 0, le32(0xffffffffu), "Issue with contents"},
        {"nodes length one past the file", "nodes length", 0, le32(uint32_t(nodesLeft + 1)), "Issue with contents"},
        {"unknown record key", "big key", 0, "xyz", "Issue with contents"},
        {"hash length above 64", "big hash length", 0, le32(65), "Issue with an asset"},
        {"name length above 4 KiB", "big name length", 0, le32(4097), "Issue with an asset"},
        {"data size above the file", "big size", 0, le64(uint64_t(1) << 63), "Issue with an asset"},
        {"flipped data byte", "big data", 600000, {}, "ExportFile::readAsset # writeSync failed"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        QByteArray bytes = file.bytes;
        const int at = file.at.at(change.field) + change.offset;
        // Inverting changes the byte whatever it was, while a fixed replacement could happen to
        // equal the data already there.
        const QByteArray replacement = change.bytes.isEmpty() ? QByteArray(1, char(~bytes.at(at))) : change.bytes;
        bytes.replace(at, replacement.size(), replacement);
        writeBytes(bytes);
        TestSupport::TraceCapture trace;
        ExportFile reader;
        EXPECT_FALSE(reader.read(path, target.store));
        EXPECT_GE(trace.count(change.expected), 1) << trace.text().constData();
    }
    // The store may have made an item for the damaged data. What has to hold is that such an item
    // never counts as verified.
    const auto refused = target.store->item(AssetStorage::publicHash(bigAsset.hash));
    EXPECT_TRUE(!refused || !refused->verified.load());

    // A well-formed record whose hash the store cannot take.
    FileBytes shortHash;
    // A hash of 31 bytes is below the limit of 64, so the length check lets it pass and the
    // refusal comes from taking the asset into the store.
    shortHash.text("quadrelle").text(formatText()).block(document.info).block(document.nodes);
    writeBytes(shortHash.record(QByteArray(31, 'h'), "a", "abc", "a").text("end").bytes);
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(ExportFile().read(path, target.store));
    EXPECT_EQ(trace.count("ExportFile::readAsset # "), 1) << trace.text().constData();
    EXPECT_EQ(trace.count("ExportFile::readContents # Issue with an asset"), 1);
}

TEST_F(ExportFileTest, FormatChunkVersionAndCreatedDecideTheRead)
{
    // version() reports what the chunk says even if the read is refused, as for "3" and for the
    // unusable date. A missing version, or a number where a string belongs, reads as 0 and is
    // accepted; text that is not JSON also leaves 0 but is refused.
    const struct {
        QByteArray format;
        bool accepted;
        int version;
    } cases[] = {
        {formatText("2"), true, 2},
        {"{\"version\":\"2\",\"created\":\"2026-01-02T03:04:05.006\"}", true, 2},
        {formatText("3"), false, 3},
        {"{\"created\": \"2026-12-15T10:11:12.345\"}", true, 0},
        {"{\"created\": \"2026-12-15T10:11:12.345\", \"version\": 2}", true, 0},
        {formatText("2", "yesterday"), false, 2},
        {"not json", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.constData());
        FileBytes file;
        // Info, nodes and end key are valid and there are no assets, so a refusal can only come
        // from the format chunk.
        file.text("quadrelle").text(c.format).block(document.info).block(document.nodes).text("end");
        writeBytes(file.bytes);
        ExportFile reader;
        EXPECT_EQ(reader.read(path, target.store), c.accepted);
        EXPECT_EQ(reader.version(), c.version);
    }
}

TEST_F(ExportFileTest, MetadataReadLeavesTheDevicePositionAndSeesThePasswords)
{
    const QByteArray plain = validFile().bytes;
    // A main password counts as present only with both hash and salt; a JSON null for the salt is
    // the same as no salt.
    const struct {
        const char* name;
        QJsonObject info;
        bool hasMainPassword;
    } cases[] = {
        {"no verifier", {{"name", "A"}}, false},
        {"hash and salt", {{"name", "A"}, {"main_password_hash", "h"}, {"main_password_salt", "s"}}, true},
        {"null salt", {{"name", "A"}, {"main_password_hash", "h"}, {"main_password_salt", QJsonValue()}}, false},
        {"hash only", {{"main_password_hash", "h"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before validFile(), which copies the info as it stands.
        document.info = compressedJson(c.info);
        // The file sits after other bytes in the device; the read starts and ends at that position.
        QByteArray bytes = "prefix" + validFile().bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Skips the six bytes of "prefix". A read that went to absolute position 0 would not find
        // the start key.
        ASSERT_TRUE(buffer.seek(6));
        ExportFile reader;
        ASSERT_TRUE(reader.readMetadata(&buffer));
        EXPECT_EQ(buffer.pos(), 6);
        EXPECT_EQ(reader.document().info, document.info);
        // The metadata read ends with the info, so nodes and assets stay empty although the file
        // holds both.
        EXPECT_TRUE(reader.document().nodes.isEmpty());
        EXPECT_TRUE(reader.document().assets.isEmpty());
        EXPECT_EQ(reader.checkMainPassword(), c.hasMainPassword);
        // A fresh object reads the same device once more, which works only because the read before
        // it put the position back.
        EXPECT_EQ(ExportFile().hasMainPassword(&buffer), c.hasMainPassword);
        EXPECT_EQ(buffer.pos(), 6);
    }
    // Ten bytes of start key and ten of the format chunk, which therefore has no terminator. The
    // position has to be restored after a failure too.
    QByteArray broken = plain.left(20);
    QBuffer buffer(&broken);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ExportFile().readMetadata(&buffer));
    EXPECT_EQ(buffer.pos(), 0);
}

TEST_F(ExportFileTest, PreviewSeekStopsAtThePreviewData)
{
    const QString smallHex = QString::fromLatin1(hexOf(smallAsset.hash));
    // The search has to pass over an entry with another role and a preview entry with an empty
    // hash before it reaches the one it can use.
    const QJsonArray auxiliary{QJsonObject{{"role", "thumbnail"}, {"asset", QJsonObject{{"hash", "00ff"}}}},
                               QJsonObject{{"role", "preview"}, {"asset", QJsonObject{{"hash", ""}}}},
                               QJsonObject{{"role", "preview"}, {"asset", QJsonObject{{"hash", smallHex}}}}};
    const struct {
        const char* name;
        QJsonObject info;
        bool found;
    } cases[] = {
        {"preview member", {{"preview", smallHex}}, true},
        {"auxiliary asset with the preview role", {{"auxiliary_assets", auxiliary}}, true},
        {"no preview named", {{"name", "A"}}, false},
        {"preview record missing", {{"preview", QString::fromLatin1(hexOf(QByteArray(32, 'x')))}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        document.info = compressedJson(c.info);
        QByteArray bytes = validFile().bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ExportFile reader;
        // The wanted record is the second one, so a successful seek has to step over the big
        // asset's 1200000 bytes of data.
        ASSERT_EQ(reader.seekPreview(&buffer), c.found);
        if (c.found) {
            EXPECT_EQ(reader.previewAssetId(), smallAsset.hash);
            // The device is left at the first data byte: the next 777 bytes are the preview, and
            // the four after them are the end key with its NUL.
            EXPECT_EQ(buffer.read(small.size()), small);
            EXPECT_EQ(buffer.read(4), QByteArray("end", 4));
        }
    }
}

TEST(ExportFileStatic, CanReadPeeksTheStartKeyWithoutConsumingIt)
{
    // Ten bytes have to be there, yet only nine are compared, so "quadrelleX" passes and the bare
    // "quadrelle" does not. The first row states its length because a plain C string would stop at
    // the NUL.
    const struct {
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {QByteArray("quadrelle\0", 10), true},
        {"quadrelleX", true}, // the tenth byte is not looked at
        {"quadrelle", false},
        {"quadrellf\0rest", false},
        {"", false},
    };
    // A copy of the row, because QBuffer takes a pointer to a QByteArray that is not const.
    for (auto c : cases) {
        QBuffer buffer(&c.bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(ExportFile::canRead(&buffer), c.readable) << c.bytes.constData();
        EXPECT_EQ(buffer.pos(), 0);
    }
}

TEST(ExportFileStatic, NameEstimateAndBlocks)
{
    ExportFile file;
    // With no info to rewrite, the name is dropped; no new info block is made for it.
    file.setDocumentName(QStringLiteral("Nothing to rename"));
    EXPECT_TRUE(file.document().info.isEmpty());

    DocumentJSON document;
    document.info = QByteArray(100, 'i');
    document.nodes = QByteArray(50, 'n');
    document.assets = {AssetInfo{QByteArray(32, 'h'), 1000, QStringLiteral("ä.png")}, AssetInfo{QByteArray(32, 'g'), 0, {}}};
    // The sum is 2158 + 1054 + 48 = 3260. Names count in UTF-8 bytes: "ä.png" has five characters
    // but takes six bytes.
    EXPECT_EQ(ExportFile::estimateExportFileSize(document), 2000 + 8 + 100 + 50 + (1000 + 6 + 32 + 16) + (32 + 16));

    const QJsonObject info{{"name", "Old"}, {"id", "x"}};
    EXPECT_EQ(ExportFile::byteArrayToJsonObject(ExportFile::jsonObjectToByteArray(info)), info);
    // Fixes the written form as indented JSON inside qCompress's format. Compact JSON, as
    // compressedJson() makes it, can be read as well.
    EXPECT_EQ(qUncompress(ExportFile::jsonObjectToByteArray(info)), QJsonDocument(info).toJson(QJsonDocument::Indented));
    TestSupport::TraceCapture trace;
    // This block inflates without trouble but its text is not JSON, which gives an empty object
    // and one trace line.
    EXPECT_TRUE(ExportFile::byteArrayToJsonObject(qCompress("{broken")).isEmpty());
    EXPECT_EQ(trace.count("ExportFile::byteArrayToJsonObject # Parse error: "), 1);
    // A block that declares more than the limit is not inflated.
    QByteArray huge = qCompress("{}");
    // qCompress stores the uncompressed size big-endian in the first four bytes, so this changes
    // the claim and leaves the compressed stream alone.
    qToBigEndian<uint32_t>(uint32_t(ExportFile::kMaxBlockLength + 1), huge.data());
    EXPECT_TRUE(ExportFile::byteArrayToJsonObject(huge).isEmpty());
}

TEST_F(ExportFileTest, SetDocumentNameRewritesTheInfoOfAnImport)
{
    ASSERT_TRUE(ExportFile().write(path, document, source.store, true));
    ExportFile reader;
    ASSERT_TRUE(reader.read(path, target.store));
    // Rewriting the name means unpacking and repacking the info, and the other members, such as
    // the id, have to come through unchanged.
    reader.setDocumentName(QStringLiteral("Copy of Canvas"));
    const QJsonObject info = ExportFile::byteArrayToJsonObject(reader.document().info);
    EXPECT_EQ(info.value("name").toString(), QStringLiteral("Copy of Canvas"));
    EXPECT_EQ(info.value("id").toString(), QStringLiteral("0b5e3c52-1d6f-4c53-9a7e-3c1f0e2d4b6a"));
}

TEST(ExportFileStatic, BlocksDeclaringAnyUncompressedSizeUpToTheLimitGiveTheirText)
{
    const QByteArray text = QJsonDocument(QJsonObject{{"name", QString(3000, QLatin1Char('n'))}}).toJson();
    // The declared size is held against the limit only, and the limit itself is still allowed. A
    // claim of 1 must not cut the text short, and 0x30003000, or 805318656 bytes, must not make it
    // fail.
    const struct {
        const char* name;
        qint64 declared;
        bool read;
    } cases[] = {
        {"the exact size", text.size(), true},
        {"less than the text", 1, true},
        {"more than the stream can inflate to", 0x30003000, true},
        {"the limit", ExportFile::kMaxBlockLength, true},
        {"above the limit", ExportFile::kMaxBlockLength + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray block = qCompress(text);
        qToBigEndian<uint32_t>(uint32_t(c.declared), block.data());
        TestSupport::TraceCapture trace;
        // A text cut short would no longer parse and would give 0, so 3000 means that the whole
        // text was inflated.
        EXPECT_EQ(ExportFile::byteArrayToJsonObject(block).value("name").toString().size(), c.read ? 3000 : 0);
        EXPECT_EQ(trace.count("ExportFile::byteArrayToJsonObject # Declared size"), c.read ? 0 : 1);
    }
}

// A fuzzed file whose info block declares 805 MB ahead of a broken stream: the reservation of the declared
// size made each inflation of it take seconds under the address sanitizer.
TEST_F(ExportFileTest, InfoBlockDeclaringFarMoreThanItsStreamIsRefusedInTimeToItsLength)
{
    QByteArray input = AssetTest::readFile(QStringLiteral(BREVIA_FUZZ_CORPUS_DIR
                                                          "/fuzz_export_file/91bdb2cb03253444ca06b647e6d7cf09c96de95b"));
    // Stops at once if the corpus file is missing or was replaced, since the counts below belong
    // to this input.
    ASSERT_EQ(input.size(), 223);
    writeBytes(input);
    QBuffer buffer(&input);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QElapsedTimer timer;
    timer.start();
    TestSupport::TraceCapture trace;
    ExportFile metadata;
    EXPECT_TRUE(metadata.readMetadata(&buffer)); // takes the info bytes without inflating them
    // Inflates the info for the first time; seekPreview() does so again from the start of the
    // buffer, where readMetadata() left it. These are the two parse errors counted below.
    EXPECT_FALSE(metadata.checkMainPassword());
    EXPECT_FALSE(ExportFile().seekPreview(&buffer));
    // Counted before read() runs, so nothing it traces can enter this number.
    EXPECT_EQ(trace.count("ExportFile::byteArrayToJsonObject # Parse error: "), 2) << trace.text().constData();
    EXPECT_FALSE(ExportFile().read(path, target.store));
    EXPECT_EQ(trace.count("ExportFile::readInternal # Issue with contents"), 1);
    EXPECT_LT(timer.elapsed(), 2000); // loose: the four reads take a few milliseconds
}

TEST_F(ExportFileTest, VersionOneRecordsBecomeNewStoreFiles)
{
    // Older files name their assets by a 64-byte digest of the earlier store.
    const QByteArray oldHash(64, 'o');
    FileBytes file;
    file.text("quadrelle").text(formatText("1")).block(document.info).block(document.nodes);
    // Apart from the version the layout is that of validFile(), and 64 bytes is the longest hash
    // the reader takes.
    file.record(oldHash, "old.png", small, "old").text("end");
    writeBytes(file.bytes);
    ExportFile reader;
    ASSERT_TRUE(reader.read(path, target.store));
    EXPECT_EQ(reader.version(), 1);
    ASSERT_EQ(reader.document().assets.size(), 1);
    // The entry carries the hash the source store gave the same content, not the one in the file,
    // so the old digest does not reach the imported list.
    EXPECT_EQ(reader.document().assets.at(0), (AssetInfo{smallAsset.hash, uint64_t(small.size()), "old.png"}));
    EXPECT_EQ(target.contentOf(smallAsset.hash), small);
}

} // namespace
