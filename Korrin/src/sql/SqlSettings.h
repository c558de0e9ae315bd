#pragma once

#include <QString>

#include <concepts>

namespace Korrin {

// The keys of the server configuration that an SQL connection reads, held by value so that the
// connection's start-up task owns its copy. Getters keep the configuration's names and defaults.
class SqlSettings {
public:
    SqlSettings() = default;

    // Copies the SQL keys from the server configuration (or anything with the same getters).
    template <typename Config>
        requires requires(const Config& c) {
            { c.postgreSQLPath() } -> std::convertible_to<QString>;
            { c.sqlSchemaName() } -> std::convertible_to<QString>;
            { c.sqlUserName() } -> std::convertible_to<QString>;
            { c.sqlPassword() } -> std::convertible_to<QString>;
            { c.sqlDatabaseName() } -> std::convertible_to<QString>;
            { c.sqlHost() } -> std::convertible_to<QString>;
            { c.sqlPort() } -> std::convertible_to<int>;
            { c.isStrictSchemaVerificationEnabled() } -> std::convertible_to<bool>;
        }
    SqlSettings(const Config& config) // NOLINT(google-explicit-constructor): settings pass as they are
        : m_postgreSQLPath(config.postgreSQLPath()), m_schemaName(config.sqlSchemaName()),
          m_userName(config.sqlUserName()), m_password(config.sqlPassword()),
          m_databaseName(config.sqlDatabaseName()), m_host(config.sqlHost()), m_port(config.sqlPort()),
          m_strictSchemaVerification(config.isStrictSchemaVerificationEnabled())
    {
    }

    QString postgreSQLPath() const { return m_postgreSQLPath; }
    QString sqlSchemaName() const { return m_schemaName; }
    QString sqlUserName() const { return m_userName; }
    QString sqlPassword() const { return m_password; }
    QString sqlDatabaseName() const { return m_databaseName; }
    QString sqlHost() const { return m_host; }
    int sqlPort() const { return m_port; }
    bool isStrictSchemaVerificationEnabled() const { return m_strictSchemaVerification; }

    void setPostgreSQLPath(const QString& path) { m_postgreSQLPath = path; }
    void setSqlSchemaName(const QString& schema) { m_schemaName = schema; }
    void setSqlUserName(const QString& user) { m_userName = user; }
    void setSqlPassword(const QString& password) { m_password = password; }
    void setSqlDatabaseName(const QString& name) { m_databaseName = name; }
    void setSqlHost(const QString& host) { m_host = host; }
    void setSqlPort(int port) { m_port = port; }
    void setStrictSchemaVerification(bool on) { m_strictSchemaVerification = on; }

private:
    QString m_postgreSQLPath;
    QString m_schemaName = QStringLiteral("qv_brevia");
    QString m_userName;
    QString m_password;
    QString m_databaseName;
    QString m_host = QStringLiteral("localhost");
    int m_port = 0;
    bool m_strictSchemaVerification = false;
};

} // namespace Korrin
