/*
 * Writes a store item's file front to back while hashing it, and settles one promise with the
 * outcome. writeSync opens the file on its first call, hashes what is already there, appends the
 * chunk and, once the item is complete, has the store check the digest. The item's receivedSize
 * ties these steps together: it marks how much of the file counts and where a later writer
 * resumes.
 */
#include "assets/AssetWriter.h"

namespace Korrin {

AssetWriter::AssetWriter(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item)
    : m_storage(std::move(storage)), m_item(std::move(item))
{
}

AssetWriter::~AssetWriter()
{
    // Listeners learn that the item has no live writer any more.
    if (const auto store = m_storage.lock())
        store->onItemChanged.raise(m_item);
    m_item->onChanged.raise();
}

bool AssetWriter::fail(const QString& message)
{
    // The first outcome stands; the exception from a second attempt to settle the promise is
    // swallowed.
    try {
        m_finished.setException(std::runtime_error(message.toStdString()));
    } catch (const Futures::PromiseAlreadySatisfied&) {
    }
    return false;
}

void AssetWriter::succeed()
{
    try {
        m_finished.setValue(Futures::Unit{});
    } catch (const Futures::PromiseAlreadySatisfied&) {
    }
}

bool AssetWriter::openAndHashPrefix(QFile& file, uint64_t prefix)
{
    if (!file.open(QIODevice::ReadWrite))
        return fail(file.errorString());
    // With a prefix of 100, a file of 130 bytes is hashed up to 100 and then cut there, while one
    // of 80 bytes fails. Reading the prefix also moves the file position to its end, where the new
    // data goes.
    if (prefix > 0) {
        const auto read = m_hasher.addData(file, static_cast<int64_t>(prefix));
        if (!read.ok)
            return fail(read.error);
        if (static_cast<uint64_t>(read.count) < prefix)
            return fail(QStringLiteral("Unexpected EOF"));
    }
    // Bytes past the received size were never counted; they are dropped rather than kept unhashed.
    if (static_cast<uint64_t>(file.size()) > prefix && !file.resize(static_cast<qint64>(prefix)))
        return fail(file.errorString());
    return true;
}

bool AssetWriter::verify(AssetStorage& store)
{
    if (store.setVerifiedPrivateHashBin(m_item, m_hasher.finalize())) {
        succeed();
        return true;
    }
    return fail(QStringLiteral("File corrupted"));
}

bool AssetWriter::writeSync(const QByteArray& data)
{
    const auto store = m_storage.lock();
    if (!store)
        return fail(QStringLiteral("AssetStorage not found"));
    if (!m_file.isOpen()) {
        m_file.setFileName(m_item->filePath);
        if (!openAndHashPrefix(m_file, m_item->receivedSize.load())) {
            m_file.close();
            return false;
        }
    }
    const uint64_t received = m_item->receivedSize.load();
    if (received + static_cast<uint64_t>(data.size()) > m_item->size)
        return fail(QStringLiteral("Chunk exceeds the asset size"));
    if (!data.isEmpty()) {
        if (m_file.write(data) != data.size())
            return fail(m_file.errorString());
        m_hasher.addData(data);
        if (!m_file.flush())
            return fail(m_file.errorString());
        // The count moves after the flush, so it does not cover bytes still in QFile's buffer.
        store->setReceivedSize(m_item, received + static_cast<uint64_t>(data.size()));
    }
    // Reached for an empty chunk too, so an item of size 0 is verified by a write without data.
    if (m_item->receivedSize.load() == m_item->size) {
        m_file.close();
        return verify(*store);
    }
    return true;
}

} // namespace Korrin
