#pragma once

#include "config/Settings.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Korrin {

// The PostgreSQL half of the server backup: dumps the configured schema with pg_dump, loads a dump
// with psql, checks the loaded tables and lists the complete assets of the asset index. The client
// programs run as child processes with the connection settings; the password travels only in their
// environment. Failures are BackupErrors.
class ServerBackupPSQL {
public:
    explicit ServerBackupPSQL(const Settings& settings);

    static QString sqlFilename(const QString& path);
    // The program is found through the executable search path.
    static QString executableWithPath(const QString& tool);

    // Connection arguments for program; a password is added to environment instead.
    QStringList commonPgArgs(const QString& program, QProcessEnvironment& environment) const;
    // Runs the program (already set on process) to its end; throws on any failure or stray error output.
    void executePgProcess(QProcess& process, const QStringList& extraArgs) const;

    void dumpDb(const QString& file) const;
    void loadDb(const QString& file) const;
    // Drops the schema and loads the dump in one transaction: a dump that fails leaves the old data.
    void replaceDb(const QString& file) const;
    // A restorable dump: readable, large enough and written to its end by pg_dump.
    void validateDbDump(const QFileInfo& file) const;
    void cleanDb() const;
    void verifyDb() const;
    QSet<QByteArray> usedCompleteAssets() const;

private:
    Settings m_settings;
};

} // namespace Korrin
