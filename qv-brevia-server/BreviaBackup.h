#pragma once

#include "ostrel/AttributeStringList.h"
#include "ostrel/AttributeT.h"

#include <QString>
#include <QStringList>

namespace Korrin {
class Settings;
}

namespace Ostrel {
class Node;
}

namespace Brevia {

// The backup and restore options of the program (--backup, --backup-path, --backup-skip,
// --backup-delete, --restore) on the program's option node, their checks, their help lines and the
// two commands over the core library's server backup.
class BreviaBackup
{
public:
    BreviaBackup(Ostrel::Node* options, bool server);

    bool backupRequested() const { return m_backup.value(); }
    bool restoreRequested() const { return m_restore.value(); }

    // False, with the reason logged, when the options cannot be used together.
    bool validate() const;
    QStringList help() const;
    // The flags handed to the backup: 1 without the database, 2 without the assets, 4 empty first.
    uint32_t backupFlags() const;

    // Each returns the exit code: 0, or 1 after logging why the backup or restore failed. With the path of
    // the configuration of a server that runs meanwhile, the backup first has that server write its
    // documents through its REST API, so that everything it has answered is in the backup; when it cannot
    // be asked, the backup goes on and says that the changes of the server's last seconds may be missing.
    int createBackup(const Korrin::Settings& settings, const QString& breviaFolder,
                     const QString& runningServerConfig = QString()) const;
    int restoreBackup(const Korrin::Settings& settings, const QString& breviaFolder) const;

private:
    Ostrel::AttributeT<bool> m_backup;
    Ostrel::AttributeT<QString> m_backupPath;
    Ostrel::AttributeT<QStringList> m_skip;
    Ostrel::AttributeT<bool> m_deleteFirst;
    Ostrel::AttributeT<bool> m_restore;
    bool m_server;
};

} // namespace Brevia
