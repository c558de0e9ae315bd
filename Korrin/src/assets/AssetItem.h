#pragma once

#include "ostrel/Event.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Korrin {

class AssetWriter;

// One asset; shared by the store, writers, readers and documents, never copied.
class AssetItem {
public:
    AssetItem(QByteArray privateHash, QByteArray publicHash, uint64_t size, QString originalFilename);
    AssetItem(const AssetItem&) = delete;
    AssetItem& operator=(const AssetItem&) = delete;

    Ostrel::Event<> onChanged;
    QByteArray privateHash;
    const QByteArray publicHash;
    const uint64_t size;
    std::atomic<uint64_t> receivedSize{0};
    const QString originalFilename;
    QString filePath;
    std::atomic<bool> verified{false};
    // Guarded by the store's item lock.
    std::weak_ptr<AssetWriter> writer;
};

} // namespace Korrin
