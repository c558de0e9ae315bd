/*
 * Writes, replaces and reads files for backup tests, flattens a directory into a map that a test
 * can compare in one step, and captures the text of a BackupError.
 */
#include "support/ServerBackupTestSupport.h"

#include "storage/BackupError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace BackupTest {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion leaves only this function, so the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

void replaceFile(const QString& path, const QByteArray& bytes)
{
    // Opening the old file for writing would truncate it in place, and with it each hard link to
    // it.
    QFile::remove(path);
    writeFile(path, bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QMap<QString, QByteArray> tree(const QString& directory)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files.insert(QDir(directory).relativeFilePath(file), readFile(file));
    }
    return files;
}

std::string backupErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Korrin::BackupError& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace BackupTest
