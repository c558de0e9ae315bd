#include "sql/SqlSettings.h"

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

// Has the getters of the server configuration, as the server passes it to init.
struct ServerConfiguration {
    QString postgreSQLPath() const { return QStringLiteral("/opt/pg"); }
    QString sqlSchemaName() const { return QStringLiteral("schema"); }
    QString sqlUserName() const { return QStringLiteral("user"); }
    QString sqlPassword() const { return QStringLiteral("secret"); }
    QString sqlDatabaseName() const { return QStringLiteral("db"); }
    QString sqlHost() const { return QStringLiteral("host"); }
    int sqlPort() const { return 5433; }
    bool isStrictSchemaVerificationEnabled() const { return true; }
};

SqlSettings passThrough(const SqlSettings& settings)
{
    return settings;
}

TEST(SqlSettings, DefaultsAreThoseOfTheConfiguration)
{
    const SqlSettings s;
    EXPECT_EQ(s.sqlSchemaName(), QStringLiteral("qv_brevia"));
    EXPECT_EQ(s.sqlHost(), QStringLiteral("localhost"));
    EXPECT_EQ(s.sqlPort(), 0);
    EXPECT_TRUE(s.sqlUserName().isEmpty());
    EXPECT_TRUE(s.sqlDatabaseName().isEmpty());
    EXPECT_FALSE(s.isStrictSchemaVerificationEnabled());
}

TEST(SqlSettings, TheServerConfigurationPassesWhereSqlSettingsAreTaken)
{
    const SqlSettings s = passThrough(ServerConfiguration());
    EXPECT_EQ(s.postgreSQLPath(), QStringLiteral("/opt/pg"));
    EXPECT_EQ(s.sqlSchemaName(), QStringLiteral("schema"));
    EXPECT_EQ(s.sqlUserName(), QStringLiteral("user"));
    EXPECT_EQ(s.sqlPassword(), QStringLiteral("secret"));
    EXPECT_EQ(s.sqlDatabaseName(), QStringLiteral("db"));
    EXPECT_EQ(s.sqlHost(), QStringLiteral("host"));
    EXPECT_EQ(s.sqlPort(), 5433);
    EXPECT_TRUE(s.isStrictSchemaVerificationEnabled());
}

} // namespace
