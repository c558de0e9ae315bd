/*
 * Feeds memory, files and Qt devices into the BLAKE3 library's incremental hasher, which sits
 * behind Impl so that the class's header needs no library header. The byte-array and device
 * overloads of addData pass their bytes to the pointer overload, the one place where the hasher
 * state advances. The static methods run the whole sequence on a hasher of their own. The digest
 * depends on the order of the bytes, not on how they are split into calls.
 */
#include "ferrow/Blake3.h"

#include <QFile>
#include <QIODevice>

#include <blake3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Ferrow {

struct Blake3::Impl {
    blake3_hasher hasher;
};

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads up to n bytes, retrying short reads and interruptions; -1 on error (errno set).
ssize_t readFully(int fd, char* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, buffer + done, n - done);
        // A signal arrived before any byte was read, so the same range is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // End of file: the count so far is returned, so a result below n, even 0, is no error.
        if (got == 0)
            break;
        done += size_t(got);
    }
    return ssize_t(done);
}

} // namespace

Blake3::Blake3() : d(std::make_unique<Impl>())
{
    blake3_hasher_init(&d->hasher);
}

Blake3::~Blake3() = default;

QByteArray Blake3::hashData(const QByteArray& data)
{
    Blake3 hasher;
    hasher.addData(data);
    return hasher.finalize();
}

Blake3::FileResult Blake3::hashFile(const QString& path, uint64_t* size)
{
    FileResult result;
    if (size)
        *size = 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = QStringLiteral("Cannot open \"%1\": %2").arg(path, systemError(errno));
        return result;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Blake3 hasher;
    // One block per read(): the buffer stays in cache between the copy and the hashing, which
    // measured as fast as larger reads or a memory map of the file.
    std::vector<char> buffer(static_cast<size_t>(kBlockSize));
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = readFully(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // The message is built before close(), which may overwrite errno.
            result.error = QStringLiteral("Cannot read \"%1\": %2").arg(path, systemError(errno));
            ::close(fd);
            return result;
        }
        if (got == 0)
            break;
        hasher.addData(buffer.data(), size_t(got));
        total += uint64_t(got);
    }
    ::close(fd);
    result.digest = hasher.finalize();
    result.ok = true;
    if (size)
        *size = total;
    return result;
}

void Blake3::addData(const QByteArray& data)
{
    addData(data.constData(), size_t(data.size()));
}

void Blake3::addData(const char* data, size_t size)
{
    blake3_hasher_update(&d->hasher, data, size);
}

Blake3::ReadResult Blake3::addData(QIODevice& device, int64_t maxBytes)
{
    ReadResult result;
    std::vector<char> buffer(static_cast<size_t>(kBlockSize));
    while (maxBytes < 0 || result.count < maxBytes) {
        // The last request shrinks to what the limit leaves: with maxBytes 100000 the first read
        // asks for 65536 bytes and, if they all came, the second for 34464. A limit of 0 skips the
        // loop and succeeds with count 0.
        const int64_t want = maxBytes < 0 ? kBlockSize : std::min(kBlockSize, maxBytes - result.count);
        const qint64 got = device.read(buffer.data(), want);
        if (got < 0) {
            // Blocks read before the error stay in the hasher and in count.
            result.error = device.errorString();
            return result;
        }
        if (got == 0)
            break;
        addData(buffer.data(), size_t(got));
        result.count += got;
    }
    result.ok = true;
    return result;
}

QByteArray Blake3::finalize() const
{
    QByteArray digest(kDigestSize, Qt::Uninitialized);
    blake3_hasher_finalize(&d->hasher, reinterpret_cast<uint8_t*>(digest.data()), size_t(kDigestSize));
    return digest;
}

} // namespace Ferrow
