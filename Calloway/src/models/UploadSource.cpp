/*
 * Sorts a path named by a request into staged upload, stored asset or neither, by looking at the
 * file system. The constructor tries the staged form first and the store second; a path that fits
 * neither keeps Kind::None and an empty path. The other methods only read that result.
 */
#include "Calloway/models/UploadSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Calloway {

namespace {

const QString sStagingPrefix = QStringLiteral("qv-restapi-frontend-");

bool isRegularFile(const QString& path)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link called "upload" is no regular file here.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A staging directory of the front end that no import has taken: a real directory directly in the
// temporary directory, ours and private. Yields its canonical path.
bool isStagingDirectory(const QString& directory, QString& canonical)
{
    const QFileInfo info(directory);
    const QString name = info.fileName();
    if (!name.startsWith(sStagingPrefix) || name.endsWith(UploadSource::takenSuffix()))
        return false;
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    // Both sides are canonical, so a temporary directory reached through a link still matches,
    // while a directory nested deeper does not.
    if (temp.isEmpty() || QFileInfo(info.absolutePath()).canonicalFilePath() != temp)
        return false;
    struct stat st {};
    // The mode must be exactly 0700: 0750 is refused, and so is a link to a directory.
    if (::lstat(QFile::encodeName(directory).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700)
        return false;
    canonical = temp + QLatin1Char('/') + name;
    return true;
}

} // namespace

UploadSource::UploadSource(const QString& source, const QString& storeDirectory) : m_given(source)
{
    if (source.isEmpty())
        return;
    const QFileInfo info(source);
    if (!info.isAbsolute())
        return;
    QString directory;
    if (info.fileName() == QLatin1String("upload") && isStagingDirectory(info.absolutePath(), directory) &&
        isRegularFile(info.absoluteFilePath())) {
        m_kind = Kind::Staged;
        m_path = directory + QStringLiteral("/upload");
        return;
    }
    const QString store = storeDirectory.isEmpty() ? QString() : QFileInfo(storeDirectory).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    // The added slash keeps siblings out: with the store /data/assets, /data/assets2/x does not
    // match. Links and ".." are already resolved in both paths.
    if (!store.isEmpty() && !canonical.isEmpty() && canonical.startsWith(store + QLatin1Char('/')) &&
        isRegularFile(canonical)) {
        m_kind = Kind::Stored;
        m_path = canonical;
    }
}

QString UploadSource::stagingDirectory() const
{
    return m_kind == Kind::Staged ? QFileInfo(m_path).absolutePath() : QString();
}

QString UploadSource::takenSuffix()
{
    return QStringLiteral("-taken");
}

} // namespace Calloway
