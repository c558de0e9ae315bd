#include "config/AtomicFileWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korrin {

namespace {

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Makes the rename itself durable.
void syncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::optional<QString> AtomicFileWriter::write(const QString& path, const QByteArray& bytes, mode_t newFileMode)
{
    struct stat target {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &target) == 0;

    // QSaveFile writes next to the link's target and renames only on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const int fd = file.handle();
    // Owner first: a change of owner clears the set-id bits that the mode then restores.
    // Handing the file to another owner or group would change who may read its secrets, so a
    // rewrite that cannot keep them is refused.
    if (exists && ::fchown(fd, target.st_uid, target.st_gid) != 0) {
        const QString reason = systemError("cannot keep the owner of the file");
        file.cancelWriting();
        return reason;
    }
    if (::fchmod(fd, exists ? target.st_mode & 07777 : newFileMode) != 0) {
        const QString reason = systemError("cannot set the mode of the file");
        file.cancelWriting();
        return reason;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = systemError("cannot write the file");
        file.cancelWriting();
        return reason;
    }
    if (::fsync(fd) != 0) {
        const QString reason = systemError("cannot sync the file");
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    syncDirectory(QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath());
    return std::nullopt;
}

} // namespace Korrin
