#pragma once

#include "assets/AssetDocumentNodeMigration.h"
#include "assets/AssetStorage.h"
#include "documents/DocumentJSON.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class QIODevice;

namespace Korrin {

// One ".qvbrevia" canvas file: the document's compressed info and nodes texts followed by the data of
// every asset it uses (layout in docs/formats.md). One object serves one write, full read, metadata
// read or preview seek on one thread; failures return false after one log line. Every length read
// from a file is checked against the bytes left in it before anything is allocated.
class ExportFile {
public:
    enum Mode { FullRead = 0, PreviewSeek = 1, MetadataRead = 2 };

    static constexpr int kWrittenVersion = 2;
    static constexpr qint64 kChunkSize = 500000;
    static constexpr uint32_t kMaxHashLength = 64;
    static constexpr uint32_t kMaxNameLength = 4096;
    // Also the largest uncompressed text a block may declare.
    static constexpr qint64 kMaxBlockLength = qint64(1) << 30;
    static constexpr qint64 kMaxFormatChunkLength = qint64(1) << 20;

    ExportFile();
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // Writes the whole file through a save file: the target appears only when every step succeeded.
    bool write(const QString& path, const DocumentJSON& document, std::shared_ptr<AssetStorage> assetStorage,
               bool overwrite);
    // Reads the file into document() and its asset data into the store.
    bool read(const QString& path, std::shared_ptr<AssetStorage> assetStorage);
    // Reads the start key, format chunk and info block; the device keeps its position.
    bool readMetadata(QIODevice* device);
    // True with the device at the preview image's first data byte.
    bool seekPreview(QIODevice* device);
    bool hasMainPassword(QIODevice* device);
    bool checkMainPassword() const;
    void setDocumentName(const QString& name);
    bool getPreviewAssetId();

    const DocumentJSON& document() const { return m_document; }
    int version() const { return m_version; }
    QDateTime created() const { return m_created; }
    QString fileName() const { return m_fileName; }
    QByteArray previewAssetId() const { return m_previewAssetId; }
    // The store's items of the assets a full read stored, in file order.
    const QList<AssetStorage::ItemPtr>& importedItems() const { return m_importedItems; }

    static bool canRead(QIODevice* device);
    static qint64 estimateExportFileSize(const DocumentJSON& document);
    static QJsonObject byteArrayToJsonObject(const QByteArray& compressed);
    static QByteArray jsonObjectToByteArray(const QJsonObject& object);
    static uint64_t importedAssetBytes();
    static uint64_t exportedAssetBytes();

private:
    enum class RecordResult { Written, Omitted, Failed };

    void dropDevice();
    qint64 bytesLeft() const;
    bool readExactly(qint64 length, QByteArray& out);
    bool readU32(uint32_t& value);
    bool readU64(uint64_t& value);
    bool skipBytes(qint64 length);
    bool writeAll(const QByteArray& bytes);
    bool writeU32(uint32_t value);
    bool writeU64(uint64_t value);

    bool writeStringWithNullTerminator(const QByteArray& text);
    bool readAndCompareStringWithNullTerminator(const QByteArray& text);
    // Null when the device ends, or the limit passes, before a zero byte.
    QByteArray readNullTerminatedString(qint64 maxLength);
    bool writeStartKey();
    bool writeEndKey();
    bool readStartKey();
    bool writeFormatChunk();
    bool readFormatChunk();
    bool writeContents();
    RecordResult writeAsset(const AssetInfo& asset);
    bool writeInternal();
    bool readContents();
    bool readAsset();
    bool readAssetData(const QByteArray& hash, uint64_t size, const QString& name);
    bool readAssetDataVersion1(const QByteArray& hash, uint64_t size, const QString& name);
    bool readInternal();
    bool migrateAssetReferences();

    DocumentJSON m_document;
    QIODevice* m_device = nullptr;
    bool m_ownsDevice = false;
    int m_version = 1;
    QDateTime m_created;
    int m_mode = FullRead;
    std::shared_ptr<AssetStorage> m_assetStorage;
    QString m_fileName;
    QByteArray m_previewAssetId;
    bool m_previewFound = false;
    AssetDocumentNodeMigration::HashMap m_assetHashMap;
    AssetDocumentNodeMigration m_assetMigration;
    QList<AssetStorage::ItemPtr> m_importedItems;
};

} // namespace Korrin
