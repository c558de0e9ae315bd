/*
 * Turns a canvas document into one binary file and back: a start key, a JSON format chunk,
 * length-prefixed info and nodes blocks, a record per asset and an end key. read, readMetadata and
 * seekPreview set m_mode and share readInternal; the mode decides how far readContents goes.
 * Parsing runs forward through m_device, so fields must be read in the order and width in which
 * the write side puts them. Asset data passes through the asset store; version 1 assets are
 * imported anew under other hashes, and the nodes text is then rewritten to match.
 */
#include "client/ExportFile.h"

#include "assets/AssetWriterSync.h"
#include "ferrow/FileUtils.h"
#include "ferrow/Trace.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <exception>

namespace Korrin {

namespace {

// The keys are stored with their closing zero byte and belong to the file layout: changing one
// makes files already written unreadable.
constexpr char kStartKey[] = "quadrelle";
constexpr char kEndKey[] = "end";
constexpr char kAssetKey[] = "ast";
// Keys are three letters; a longer run without a zero byte is no key.
constexpr qint64 kMaxKeyLength = 3;
// readFormatChunk parses this text with Qt::ISODateWithMs, so the pattern has to keep its ISO
// shape.
constexpr char kCreatedFormat[] = "yyyy-MM-ddTHH:mm:ss.zzz";

// One count for the whole process, shared by all ExportFile objects and therefore atomic. It grows
// with each chunk, so a failed export leaves its part in it.
std::atomic<uint64_t>& exportedCounter()
{
    static std::atomic<uint64_t> counter{0};
    return counter;
}

std::atomic<uint64_t>& importedCounter()
{
    static std::atomic<uint64_t> counter{0};
    return counter;
}

// A zlib stream inflates to at most 1032 times its own length.
constexpr qint64 kMaxInflateRatio = 1032;

// The uncompressed text of a qCompress block, or null when its declared size is above the limit.
QByteArray uncompressBounded(const QByteArray& compressed, const char* operation)
{
    // qCompress puts a 4-byte big-endian size before the stream; a shorter block has no size to
    // read.
    if (compressed.size() < 4)
        return QByteArray();
    const uint32_t declared = qFromBigEndian<uint32_t>(compressed.constData());
    if (declared > ExportFile::kMaxBlockLength) {
        Ferrow::Trace::error("ExportFile::%s # Declared size %u is above the limit", operation, declared);
        return QByteArray();
    }
    // qUncompress reserves the declared size before inflating; a declaration beyond what the stream can
    // hold is lowered to that, so the work follows the block's length (qUncompress grows when it must).
    const qint64 possible = qint64(compressed.size() - 4) * kMaxInflateRatio;
    if (declared <= possible)
        return qUncompress(compressed);
    // The lowered size is below the declared one, so it fits 32 bits. Example: a 14-byte block
    // that declares 1 GiB has 10 stream bytes, and its size becomes 10 * 1032 = 10320. Only the
    // copy is changed.
    QByteArray capped = compressed;
    qToBigEndian<uint32_t>(uint32_t(possible), capped.data());
    return qUncompress(capped);
}

QString decodeName(const QByteArray& bytes)
{
    // A name ends at its first zero byte or, without one, at the end of its bytes.
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

} // namespace

ExportFile::ExportFile() = default;

ExportFile::~ExportFile()
{
    dropDevice();
}

// Runs before another device is set, as m_ownsDevice speaks for the current pointer: a file opened
// by read is deleted, while a device lent by a caller is only forgotten.
void ExportFile::dropDevice()
{
    if (m_ownsDevice)
        delete m_device;
    m_device = nullptr;
    m_ownsDevice = false;
}

qint64 ExportFile::bytesLeft() const
{
    // A sequential device has no usable size or position, so only the bytes it has ready count
    // there.
    if (m_device->isSequential())
        return m_device->bytesAvailable();
    return std::max<qint64>(0, m_device->size() - m_device->pos());
}

bool ExportFile::readExactly(qint64 length, QByteArray& out)
{
    // The check comes before the read, so a false length in the file cannot cause a large
    // allocation.
    if (length < 0 || length > bytesLeft())
        return false;
    out = m_device->read(length);
    return out.size() == length;
}

bool ExportFile::readU32(uint32_t& value)
{
    char bytes[4];
    if (m_device->read(bytes, 4) != 4)
        return false;
    // Integers are stored little-endian whatever the host: the bytes 2C 01 00 00 give 300.
    value = qFromLittleEndian<uint32_t>(bytes);
    return true;
}

bool ExportFile::readU64(uint64_t& value)
{
    char bytes[8];
    if (m_device->read(bytes, 8) != 8)
        return false;
    value = qFromLittleEndian<uint64_t>(bytes);
    return true;
}

bool ExportFile::skipBytes(qint64 length)
{
    if (length > bytesLeft())
        return false;
    // Succeeds only if the device moved by the full length; a short skip would leave the next
    // field misaligned.
    return length == 0 || m_device->skip(length) == length;
}

bool ExportFile::writeAll(const QByteArray& bytes)
{
    return m_device->write(bytes) == bytes.size();
}

bool ExportFile::writeU32(uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return m_device->write(bytes, 4) == 4;
}

bool ExportFile::writeU64(uint64_t value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    return m_device->write(bytes, 8) == 8;
}

bool ExportFile::writeStringWithNullTerminator(const QByteArray& text)
{
    // QByteArray keeps a zero byte behind its data, so size() + 1 bytes can be written straight
    // from its buffer.
    return m_device->write(text.constData(), text.size() + 1) == text.size() + 1;
}

// The zero byte takes part in the comparison, so a longer key that merely begins with the text
// does not match. The bytes stay consumed on a mismatch.
bool ExportFile::readAndCompareStringWithNullTerminator(const QByteArray& text)
{
    const QByteArray read = m_device->read(text.size() + 1);
    return read.size() == text.size() + 1 && read == QByteArray(text.constData(), text.size() + 1);
}

QByteArray ExportFile::readNullTerminatedString(qint64 maxLength)
{
    QByteArray text;
    char c = 0;
    while (m_device->getChar(&c)) {
        // An empty text is returned as non-null, to stay distinct from the null result of a
        // missing terminator.
        if (c == '\0')
            return text.isEmpty() ? QByteArray("") : text;
        // The limit is tested after the zero byte, so with a limit of 3 "end" passes and a fourth
        // letter gives null.
        if (text.size() >= maxLength)
            return QByteArray();
        text.append(c);
    }
    return QByteArray();
}

bool ExportFile::writeStartKey()
{
    return writeStringWithNullTerminator(QByteArray(kStartKey));
}

bool ExportFile::writeEndKey()
{
    return writeStringWithNullTerminator(QByteArray(kEndKey));
}

bool ExportFile::readStartKey()
{
    return readAndCompareStringWithNullTerminator(QByteArray(kStartKey));
}

bool ExportFile::writeFormatChunk()
{
    m_version = kWrittenVersion;
    m_created = QDateTime::currentDateTime();
    QJsonObject format;
    format.insert(QStringLiteral("created"), m_created.toString(QLatin1String(kCreatedFormat)));
    format.insert(QStringLiteral("version"), QString::number(m_version));
    return writeStringWithNullTerminator(QJsonDocument(format).toJson(QJsonDocument::Indented));
}

bool ExportFile::readFormatChunk()
{
    const QByteArray text = readNullTerminatedString(kMaxFormatChunkLength);
    if (text.isEmpty()) {
        Ferrow::Trace::error("ExportFile::readFormatChunk # Empty chunk");
        return false;
    }
    const QJsonObject format = QJsonDocument::fromJson(text).object();
    m_version = format.value(QStringLiteral("version")).toString().toInt();
    m_created = QDateTime::fromString(format.value(QStringLiteral("created")).toString(), Qt::ISODateWithMs);
    // A file with a higher version than this code writes is refused here, before any of its blocks
    // is interpreted.
    return m_version <= kWrittenVersion && m_created.isValid();
}

bool ExportFile::writeContents()
{
    if (!writeU32(uint32_t(m_document.info.size())) || !writeAll(m_document.info)
        || !writeU32(uint32_t(m_document.nodes.size())) || !writeAll(m_document.nodes))
        return false;
    for (const AssetInfo& asset : m_document.assets) {
        // An omitted asset does not stop the export: it has left no bytes in the file, so the next
        // record follows directly.
        if (writeAsset(asset) == RecordResult::Failed)
            return false;
    }
    return true;
}

ExportFile::RecordResult ExportFile::writeAsset(const AssetInfo& asset)
{
    const QByteArray publicHash = AssetStorage::publicHash(asset.hash);
    const AssetStorage::ItemPtr item = m_assetStorage ? m_assetStorage->item(publicHash) : nullptr;
    // Every check that can omit the asset stands before the first byte of its record. Once the
    // header is out, its declared size must be honoured, so later problems count as Failed.
    if (!item) {
        Ferrow::Trace::error("ExportFile::writeAsset # asset %s not found", shortHexHash(publicHash).constData());
        return RecordResult::Omitted;
    }
    QFile source(item->filePath);
    if (!source.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("ExportFile::writeAsset # Could not open source asset %s: %s",
                             qPrintable(item->filePath), qPrintable(source.errorString()));
        return RecordResult::Omitted;
    }
    if (uint64_t(source.size()) != asset.size) {
        Ferrow::Trace::error("ExportFile::writeAsset # Asset size mismatch %s", qPrintable(item->filePath));
        return RecordResult::Omitted;
    }
    const QByteArray name = asset.fileName.toUtf8();
    // Record layout: key, hash length, hash, name length, UTF-8 name, 8-byte data size, data.
    // readContents takes the key and readAsset the rest in this order.
    if (!writeStringWithNullTerminator(QByteArray(kAssetKey)) || !writeU32(uint32_t(asset.hash.size())) || !writeAll(asset.hash)
        || !writeU32(uint32_t(name.size())) || !writeAll(name) || !writeU64(asset.size))
        return RecordResult::Failed;
    // Exactly the declared size is copied, so a file that changes meanwhile cannot break the layout.
    QByteArray buffer(int(std::min<uint64_t>(kChunkSize, asset.size)), Qt::Uninitialized);
    uint64_t copied = 0;
    // Copies in chunks, so memory use stays bounded: 1200000 bytes go out as 500000, 500000 and
    // 200000. An empty asset skips the loop and consists of its header alone.
    while (copied < asset.size) {
        const qint64 length = qint64(std::min<uint64_t>(kChunkSize, asset.size - copied));
        if (source.read(buffer.data(), length) != length) {
            Ferrow::Trace::error("ExportFile::writeAsset # Could not read source asset %s: %s",
                                 qPrintable(item->filePath), qPrintable(source.errorString()));
            return RecordResult::Failed;
        }
        if (m_device->write(buffer.constData(), length) != length) {
            Ferrow::Trace::error("ExportFile::writeAsset # Writing to %s failed after %lld bytes",
                                 qPrintable(m_fileName), static_cast<long long>(QFileInfo(m_fileName).size()));
            return RecordResult::Failed;
        }
        copied += uint64_t(length);
        exportedCounter().fetch_add(uint64_t(length));
    }
    return RecordResult::Written;
}

bool ExportFile::writeInternal()
{
    return writeStartKey() && writeFormatChunk() && writeContents() && writeEndKey();
}

bool ExportFile::write(const QString& path, const DocumentJSON& document, std::shared_ptr<AssetStorage> assetStorage,
                       bool overwrite)
{
    dropDevice();
    m_document = document;
    m_assetStorage = std::move(assetStorage);
    m_fileName = overwrite ? path : Ferrow::FileUtils::makeFilenameUnique(path);
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        Ferrow::Trace::error("ExportFile::write # Could not open %s: %s", qPrintable(m_fileName),
                             qPrintable(file.errorString()));
        return false;
    }
    // The save file lives on this stack frame, so m_device borrows it without ownership and is
    // cleared before the return.
    m_device = &file;
    const bool written = writeInternal();
    // A failed step leaves the target as it was: the save file is discarded rather than committed.
    if (!written)
        file.cancelWriting();
    // After cancelWriting the commit fails and the temporary data is dropped; it also fails when
    // an earlier write to the file went wrong.
    const bool committed = file.commit();
    m_device = nullptr;
    return written && committed;
}

bool ExportFile::read(const QString& path, std::shared_ptr<AssetStorage> assetStorage)
{
    dropDevice();
    m_document = DocumentJSON();
    m_previewFound = false;
    // Old hash mappings must not survive into this read, or migrateAssetReferences would apply
    // them to the new document.
    m_assetHashMap.clear();
    m_mode = FullRead;
    m_fileName = path;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("ExportFile::read # Could not open %s", qPrintable(path));
        return false;
    }
    // From here dropDevice is responsible for deleting the file; until now the unique_ptr was,
    // which covers the failed open.
    m_device = file.release();
    m_ownsDevice = true;
    m_assetStorage = std::move(assetStorage);
    const bool result = readInternal();
    dropDevice();
    m_assetStorage.reset();
    return result;
}

bool ExportFile::readInternal()
{
    if (!readStartKey()) {
        Ferrow::Trace::error("ExportFile::readInternal # Issue with the start key");
        return false;
    }
    if (!readFormatChunk()) {
        Ferrow::Trace::error("ExportFile::readInternal # Issue with format chunk");
        return false;
    }
    if (!readContents()) {
        // A preview seek also gets here when the document names no preview, so only a full read
        // logs the failure.
        if (m_mode == FullRead)
            Ferrow::Trace::error("ExportFile::readInternal # Issue with contents");
        return false;
    }
    return true;
}

bool ExportFile::readContents()
{
    uint32_t length = 0;
    if (!readU32(length) || length > kMaxBlockLength || !readExactly(length, m_document.info))
        return false;
    // The info block is all that metadata needs; nodes and assets stay unread.
    if (m_mode == MetadataRead)
        return true;
    if (!readU32(length) || length > kMaxBlockLength || !readExactly(length, m_document.nodes))
        return false;
    // The preview id comes from the info block and must be known before the asset records are
    // compared with it.
    if (m_mode == PreviewSeek && !getPreviewAssetId())
        return false;
    if (m_previewFound)
        return true;
    // Only the end key completes a full read. A file cut off between records yields a null key,
    // which matches neither key and fails.
    for (;;) {
        const QByteArray key = readNullTerminatedString(kMaxKeyLength);
        if (key == kEndKey)
            return migrateAssetReferences();
        if (key != kAssetKey)
            return false;
        if (!readAsset()) {
            Ferrow::Trace::error("ExportFile::readContents # Issue with an asset");
            return false;
        }
        if (m_previewFound)
            return true;
    }
}

bool ExportFile::migrateAssetReferences()
{
    // Only readAssetDataVersion1 fills the map, so newer files keep their nodes block byte for
    // byte. Running after the end key ensures that the mappings of all assets are known.
    if (m_assetHashMap.isEmpty())
        return true;
    QByteArray text = uncompressBounded(m_document.nodes, "readContents");
    if (m_assetMigration.migrateDocumentNodes(text, m_assetHashMap))
        m_document.nodes = qCompress(text);
    return true;
}

bool ExportFile::readAsset()
{
    uint32_t hashLength = 0;
    uint32_t nameLength = 0;
    uint64_t size = 0;
    QByteArray hash;
    QByteArray name;
    if (!readU32(hashLength) || hashLength > kMaxHashLength || !readExactly(hashLength, hash))
        return false;
    if (!readU32(nameLength) || nameLength > kMaxNameLength || !readExactly(nameLength, name))
        return false;
    // Bounding the size by the bytes left also makes the later conversions to qint64 lossless.
    if (!readU64(size) || size > uint64_t(bytesLeft()))
        return false;
    switch (m_mode) {
    case FullRead:
        if (m_version <= 1)
            return readAssetDataVersion1(hash, size, decodeName(name));
        return readAssetData(hash, size, decodeName(name));
    case PreviewSeek:
        // The record header is fully consumed at this point, which is what leaves the device on
        // the first data byte.
        if (hash == m_previewAssetId) {
            m_previewFound = true;
            return true;
        }
        return skipBytes(qint64(size));
    default:
        Ferrow::Trace::error("ExportFile::readAsset # Invalid mode %d", m_mode);
        return true;
    }
}

bool ExportFile::readAssetData(const QByteArray& hash, uint64_t size, const QString& name)
{
    m_document.assets.append(AssetInfo{hash, size, name});
    try {
        const QByteArray publicHash = AssetStorage::publicHash(hash);
        const auto item = m_assetStorage->createOrFindItem(hash, publicHash, size, name);
        m_importedItems.append(item);
        // The store already has this data verified, so the file's copy is only stepped over to
        // reach the next record.
        if (item->verified.load())
            return skipBytes(qint64(size));
        // A partly stored item resumes at its stored byte count; a complete one only gets verified.
        const uint64_t stored = std::min(item->receivedSize.load(), size);
        // Writer and file must start at the same offset. Example: with 600000 of 1200000 bytes
        // stored, the file skips 600000 and the loop then writes 500000 and 100000.
        const auto writer = m_assetStorage->createAssetWriterSync(publicHash, stored);
        if (!skipBytes(qint64(stored)))
            return false;
        // With nothing left to copy the loop would never call the writer, so an empty write stands
        // in for it. This also covers assets of size 0.
        if (stored == size && !writer->writeSync(QByteArray())) {
            Ferrow::Trace::error("ExportFile::readAsset # writeSync failed");
            return false;
        }
        QByteArray chunk;
        for (uint64_t copied = stored; copied < size;) {
            const qint64 length = qint64(std::min<uint64_t>(kChunkSize, size - copied));
            chunk.resize(int(length));
            if (m_device->read(chunk.data(), length) != length)
                return false;
            if (!writer->writeSync(chunk)) {
                Ferrow::Trace::error("ExportFile::readAsset # writeSync failed");
                return false;
            }
            copied += uint64_t(length);
            importedCounter().fetch_add(uint64_t(length));
        }
        return true;
    } catch (const std::exception& e) {
        Ferrow::Trace::error("ExportFile::readAsset # %s", e.what());
        return false;
    }
}

// Unlike readAssetData, this does not store under the file's hash: the data is copied to a
// temporary file, the store imports it, and the old hash is mapped to the new public one.
bool ExportFile::readAssetDataVersion1(const QByteArray& hash, uint64_t size, const QString& name)
{
    QTemporaryFile temporary;
    if (!temporary.open()) {
        Ferrow::Trace::error("ExportFile::readAsset # Failed to create a temporary file");
        return false;
    }
    QByteArray buffer(int(std::min<uint64_t>(kChunkSize, size)), Qt::Uninitialized);
    for (uint64_t copied = 0; copied < size;) {
        const qint64 length = qint64(std::min<uint64_t>(kChunkSize, size - copied));
        // On this early return the temporary file still removes itself.
        if (m_device->read(buffer.data(), length) != length || temporary.write(buffer.constData(), length) != length)
            return false;
        copied += uint64_t(length);
        importedCounter().fetch_add(uint64_t(length));
    }
    const QString path = temporary.fileName();
    // The import moves the file by its path, so automatic removal must be off and the file closed,
    // with its buffer flushed, before importFile runs.
    temporary.setAutoRemove(false);
    temporary.close();
    try {
        const auto item = m_assetStorage->importFile(path, name, AssetStorage::Move).get();
        if (!item)
            throw std::runtime_error("Asset store is gone");
        // The document records the new private hash, while the map leads to the public one.
        m_assetHashMap.insert(hash, item->publicHash);
        m_document.assets.append(AssetInfo{item->privateHash, size, name});
        m_importedItems.append(item);
        return true;
    } catch (const std::exception& e) {
        // With automatic removal off, a file left behind by a failed import has to be deleted
        // here.
        QFile::remove(path);
        Ferrow::Trace::error("ExportFile::readAsset # %s", e.what());
        return false;
    }
}

bool ExportFile::readMetadata(QIODevice* device)
{
    // Taken before parsing, so that the device can be put back whether or not the parse succeeds.
    const qint64 start = device->pos();
    dropDevice();
    m_device = device;
    m_document = DocumentJSON();
    m_assetStorage.reset();
    m_mode = MetadataRead;
    m_previewFound = false;
    const bool result = readInternal();
    device->seek(start);
    m_device = nullptr;
    return result;
}

bool ExportFile::seekPreview(QIODevice* device)
{
    dropDevice();
    m_device = device;
    m_document = DocumentJSON();
    m_assetStorage.reset();
    m_mode = PreviewSeek;
    m_previewFound = false;
    // The return value is not needed: m_previewFound alone tells whether the matching record was
    // reached. The device is not rewound, as its position is part of the result.
    readInternal();
    m_device = nullptr;
    return m_previewFound;
}

bool ExportFile::hasMainPassword(QIODevice* device)
{
    return readMetadata(device) && checkMainPassword();
}

// Tells from the info block in memory whether both password fields are present; no password is
// compared. A JSON null counts as absent.
bool ExportFile::checkMainPassword() const
{
    const QJsonObject info = byteArrayToJsonObject(m_document.info);
    const auto present = [&info](const char* key) {
        const QJsonValue value = info.value(QLatin1String(key));
        return !value.isUndefined() && !value.isNull();
    };
    return present("main_password_hash") && present("main_password_salt");
}

void ExportFile::setDocumentName(const QString& name)
{
    if (m_document.info.isEmpty())
        return;
    QJsonObject info = byteArrayToJsonObject(m_document.info);
    // An unparsable info block also gives an empty object; returning here keeps the original bytes
    // instead of replacing them with just a name.
    if (info.isEmpty())
        return;
    info.insert(QStringLiteral("name"), name);
    m_document.info = jsonObjectToByteArray(info);
}

bool ExportFile::getPreviewAssetId()
{
    const QJsonObject info = byteArrayToJsonObject(m_document.info);
    // The JSON holds the id as hex while asset records hold raw bytes, so "0aff" becomes the two
    // bytes 0A FF before the comparison in readAsset.
    const QByteArray preview = QByteArray::fromHex(info.value(QStringLiteral("preview")).toString().toLatin1());
    if (!preview.isEmpty()) {
        m_previewAssetId = preview;
        return true;
    }
    // The fallback takes the first entry with the preview role and a non-empty hash; entries
    // without a hash are passed over. When none fits, m_previewAssetId keeps its earlier value.
    for (const QJsonValue element : info.value(QStringLiteral("auxiliary_assets")).toArray()) {
        const QJsonObject auxiliary = element.toObject();
        if (auxiliary.value(QStringLiteral("role")).toString() != QLatin1String("preview"))
            continue;
        const QByteArray hash = QByteArray::fromHex(
            auxiliary.value(QStringLiteral("asset")).toObject().value(QStringLiteral("hash")).toString().toLatin1());
        if (!hash.isEmpty()) {
            m_previewAssetId = hash;
            return true;
        }
    }
    return false;
}

bool ExportFile::canRead(QIODevice* device)
{
    // peek leaves the position alone, so the same device can go straight to a reading method. Ten
    // bytes are the nine letters of the start key and one more.
    const QByteArray start = device->peek(10);
    return start.size() >= 10 && start.startsWith(QByteArray(kStartKey));
}

qint64 ExportFile::estimateExportFileSize(const DocumentJSON& document)
{
    // Works from the document alone, so assets that writeAsset would omit count too. Example: info
    // 100, nodes 200 and one asset of 1000 bytes with a 5-byte name and a 32-byte hash give 2308 +
    // 1053 = 3361.
    qint64 size = 2000 + 8 + document.info.size() + document.nodes.size();
    for (const AssetInfo& asset : document.assets)
        size += qint64(asset.size) + asset.fileName.toUtf8().size() + asset.hash.size() + 16;
    return size;
}

QJsonObject ExportFile::byteArrayToJsonObject(const QByteArray& compressed)
{
    QJsonParseError error;
    // A block that cannot be inflated arrives as null text and ends as a parse error, so callers
    // get an empty object for both.
    const QJsonDocument json = QJsonDocument::fromJson(uncompressBounded(compressed, "byteArrayToJsonObject"), &error);
    if (error.error != QJsonParseError::NoError) {
        Ferrow::Trace::error("ExportFile::byteArrayToJsonObject # Parse error: %s", qPrintable(error.errorString()));
        return QJsonObject();
    }
    return json.object();
}

// Counterpart of byteArrayToJsonObject: qCompress adds the size prefix that uncompressBounded
// reads.
QByteArray ExportFile::jsonObjectToByteArray(const QJsonObject& object)
{
    return qCompress(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Data skipped because the store already had it is not counted; version 1 data counts once it is
// in the temporary file.
uint64_t ExportFile::importedAssetBytes()
{
    return importedCounter().load();
}

uint64_t ExportFile::exportedAssetBytes()
{
    return exportedCounter().load();
}

} // namespace Korrin
