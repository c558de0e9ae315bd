/*
 * Fills a store item from a local file in one background task. copyFile and moveFile note the
 * source and queue the task; doTask then copies in blocks or, for a move, tries a rename first and
 * falls back to the copy. Both ways publish the received size, have the store check the digest and
 * settle finished(), which is where the caller learns the outcome.
 */
#include "assets/AssetWriterFile.h"

#include "ferrow/BGThread.h"

#include <QElapsedTimer>

#include <cstdio>

namespace Korrin {

AssetWriterFile::AssetWriterFile(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item)
    : AssetWriter(std::move(storage), std::move(item)), Ferrow::Task(kDefaultPriority)
{
}

std::shared_ptr<AssetWriterFile> AssetWriterFile::create(std::weak_ptr<AssetStorage> storage,
                                                         AssetStorage::ItemPtr item)
{
    return std::shared_ptr<AssetWriterFile>(new AssetWriterFile(std::move(storage), std::move(item)));
}

AssetWriterFile::~AssetWriterFile() = default;

void AssetWriterFile::copyFile(const QString& source)
{
    start(source, false);
}

void AssetWriterFile::moveFile(const QString& source)
{
    start(source, true);
}

void AssetWriterFile::start(const QString& source, bool move)
{
    // doTask reads both fields on a pool thread without a lock, so they are set before the task is
    // handed over.
    m_source = source;
    m_move = move;
    Ferrow::BGThread::instance()->addTask(Ferrow::Task::shared_from_this());
}

void AssetWriterFile::doTask()
{
    if (const auto store = m_storage.lock()) {
        if (m_move)
            moveFileImpl(*store);
        else
            copyFileImpl(*store);
    } else {
        fail(QStringLiteral("AssetStorage not found"));
    }
    // Set after success and failure alike: the work is done in a single run.
    setState(State::Done);
}

bool AssetWriterFile::copyFileImpl(AssetStorage& store)
{
    // A false result means that the copy stopped early. True means that it reached the end, even
    // if the store then rejected the digest; finished() tells these two apart.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const uint64_t start = m_item->receivedSize.load();
    QFile source(m_source);
    if (!source.open(QIODevice::ReadOnly) || !source.seek(static_cast<qint64>(start)))
        return fail(source.errorString());
    QFile& target = m_file;
    target.setFileName(m_item->filePath);
    if (!openAndHashPrefix(target, start)) {
        target.close();
        return false;
    }
    constexpr qint64 kBlock = 65536;
    QByteArray buffer(kBlock, Qt::Uninitialized);
    // For an item of 200000 bytes with 65536 received, 134464 remain; with full reads they come in
    // blocks of 65536, 65536 and 3392.
    uint64_t remaining = m_item->size - start;
    // Counts bytes written, while remaining counts bytes read. A short write makes the two differ,
    // and the published size must follow the target file.
    uint64_t pos = start;
    // The count is published before the failure, so that waiters see what the file holds.
    auto stop = [&](const QString& error) {
        target.close();
        store.setReceivedSize(m_item, pos);
        return fail(error);
    };
    while (remaining > 0) {
        const qint64 want = static_cast<qint64>(std::min<uint64_t>(kBlock, remaining));
        const qint64 n = source.read(buffer.data(), want);
        // Zero means that the source ended before the item's size was reached, which stops the
        // copy like a read error.
        if (n <= 0)
            return stop(source.errorString());
        remaining -= static_cast<uint64_t>(n);
        m_hasher.addData(buffer.constData(), static_cast<size_t>(n));
        const qint64 written = target.write(buffer.constData(), n);
        if (written > 0)
            pos += static_cast<uint64_t>(written);
        if (written != n)
            return stop(target.errorString());
        if (sinceProgress.elapsed() >= 1000) {
            // Flushed first, so that the published size does not run ahead of what has left
            // QFile's buffer.
            target.flush();
            store.setReceivedSize(m_item, pos);
            sinceProgress.restart();
        }
    }
    target.close();
    store.setReceivedSize(m_item, pos);
    if (store.setVerifiedPrivateHashBin(m_item, m_hasher.finalize())) {
        // A move across file systems gives the source up only once the copy is verified.
        if (m_move)
            QFile::remove(m_source);
        succeed();
    } else {
        fail(QStringLiteral("File corrupted"));
    }
    return true;
}

void AssetWriterFile::moveFileImpl(AssetStorage& store)
{
    // A rename leaves no blocks to hash on the way, so the file is read back in full from its new
    // place and m_hasher stays unused. Whatever the reason for a failed rename, the copy is tried
    // next.
    if (std::rename(QFile::encodeName(m_source).constData(), QFile::encodeName(m_item->filePath).constData()) == 0) {
        uint64_t size = 0;
        const QByteArray digest = AssetStorage::privateHashFile(m_item->filePath, &size);
        if (digest.isEmpty()) {
            fail(QStringLiteral("Failed to read %1").arg(m_item->filePath));
            return;
        }
        // Publishes the size reported by privateHashFile, not the one the item expects, and does
        // so before the verdict, as copyFileImpl does.
        store.setReceivedSize(m_item, size);
        if (store.setVerifiedPrivateHashBin(m_item, digest))
            succeed();
        else
            fail(QStringLiteral("File corrupted"));
        return;
    }
    copyFileImpl(store); // across file systems

}

} // namespace Korrin
