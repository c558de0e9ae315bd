#pragma once

#include "assets/AssetStorage.h"
#include "ferrow/Blake3.h"
#include "futures/SharedPromise.h"
#include "futures/Unit.h"

#include <QFile>

#include <memory>

namespace Korrin {

// Fills the file of one store item from its received size up to its size, hashing as it goes; at the
// size the store verifies the digest. The outcome is reported once through finished(). Made only by
// the store's factories, which attach it to its item; it keeps the item alive but not the store.
class AssetWriter {
public:
    virtual ~AssetWriter() = 0;
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    const AssetStorage::ItemPtr& item() const { return m_item; }
    // Any number of futures may be taken, before or after the outcome.
    Futures::SharedPromise<Futures::Unit>& finished() { return m_finished; }

    // Appends the bytes on the calling thread. False when writing failed or the file was rejected
    // (the reason is in finished()).
    bool writeSync(const QByteArray& data);

protected:
    AssetWriter(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item);

    // Sets the failure once; later failures are dropped. Returns false for the caller's convenience.
    bool fail(const QString& message);
    void succeed();
    // Opens the item's file and hashes the bytes already present; false (after fail) on a problem.
    bool openAndHashPrefix(QFile& file, uint64_t prefix);
    // Finalises the digest and has the store verify the complete file.
    bool verify(AssetStorage& store);

    const std::weak_ptr<AssetStorage> m_storage;
    const AssetStorage::ItemPtr m_item;
    Ferrow::Blake3 m_hasher;
    QFile m_file;
    Futures::SharedPromise<Futures::Unit> m_finished;
};

} // namespace Korrin
