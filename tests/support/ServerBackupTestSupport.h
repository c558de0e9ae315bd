#pragma once

#include "config/Settings.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <string>

namespace BackupTest {

void writeFile(const QString& path, const QByteArray& bytes);
// Writes a new file in place of the old one, as the JSON store does: a file that a backup links to
// keeps its old content there.
void replaceFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// Every file under the directory by relative path with its content; empty directories are left out.
QMap<QString, QByteArray> tree(const QString& directory);
// The text of the BackupError that fn throws, or "<no error>".
std::string backupErrorOf(const std::function<void()>& fn);

} // namespace BackupTest
