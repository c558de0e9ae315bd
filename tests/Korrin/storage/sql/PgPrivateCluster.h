#pragma once

#include "sql/SqlSettings.h"

#include <QString>

// A PostgreSQL cluster of one test, made by scripts/pg-cluster in a folder of its own, for tests
// that stop and start the server and so must not disturb the shared test cluster.
class PgPrivateCluster {
public:
    PgPrivateCluster();
    ~PgPrivateCluster();
    PgPrivateCluster(const PgPrivateCluster&) = delete;
    PgPrivateCluster& operator=(const PgPrivateCluster&) = delete;

    bool isRunning() const { return m_port != 0; }
    // Settings that reach the cluster's "postgres" database as its user.
    Korrin::SqlSettings settings() const;
    // Stops the server, keeping its data; resume() starts it again on the same port.
    bool pause();
    bool resume();

private:
    bool script(const QString& command) const;

    QString m_dir;
    QString m_user;
    QString m_password;
    int m_port = 0;
};
