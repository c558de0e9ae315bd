#pragma once

#include "storage/ServerBackup.h"

#include <QFileInfo>
#include <QString>

namespace Korrin {

// Hard-links the file to the target name when asked and the file system allows it, else copies it
// with its times; counts what it did when stats are given. Throws BackupError when the copy fails.
void linkOrCopy(const QFileInfo& source, const QString& target, bool hardLink, ServerBackup::SyncStats* stats);

} // namespace Korrin
