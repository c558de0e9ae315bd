#include "CoreHelpers.h"
#include "CoreHelpers_p.h"

#include "ostrel/EnumNames.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

using namespace Korrin;

TEST(CoreHelpersTest, UuidsAreRandomVersionFourInLowerCase)
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 500; ++i) {
        const QByteArray uuid = generateUuid();
        ASSERT_EQ(uuid.size(), 36) << uuid.constData();
        for (int pos : {8, 13, 18, 23})
            ASSERT_EQ(uuid[pos], '-') << uuid.constData();
        for (int pos = 0; pos < 36; ++pos) {
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
                continue;
            const char c = uuid[pos];
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid.constData();
        }
        ASSERT_EQ(uuid[14], '4') << uuid.constData();
        ASSERT_TRUE(QByteArray("89ab").contains(uuid[19])) << uuid.constData();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 500);
}

TEST(CoreHelpersTest, UuidRandomBitsAreNotStuck)
{
    // Every variable hex position takes more than one value over many draws.
    QVector<QSet<char>> values(36);
    for (int i = 0; i < 200; ++i) {
        const QByteArray uuid = generateUuid();
        for (int pos = 0; pos < 36; ++pos)
            values[pos].insert(uuid[pos]);
    }
    for (int pos = 0; pos < 36; ++pos) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23 || pos == 14)
            continue;
        EXPECT_GT(values[pos].size(), 1) << "position " << pos;
    }
}

TEST(CoreHelpersTest, CheckForCorruptionRejectsEmbeddedZeroBytes)
{
    struct Case {
        QByteArray bytes;
        bool throws;
    };
    const Case cases[] = {
        {QByteArray("abc"), false},
        {QByteArray(), false},
        {QByteArray("ab\0c", 4), true},
        {QByteArray("\0", 1), true},
        {QByteArray("abc\0", 4), true},
    };
    for (const Case& c : cases) {
        if (c.throws) {
            try {
                checkForCorruption(c.bytes);
                ADD_FAILURE() << "no exception for " << c.bytes.toHex().constData();
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "checkForCorruption # string size does not match");
            }
        } else {
            EXPECT_NO_THROW(checkForCorruption(c.bytes)) << c.bytes.toHex().constData();
        }
    }
}

TEST(CoreHelpersTest, DocumentStateNamesBothWays)
{
    struct Case {
        DocumentState state;
        const char* name;
    };
    const Case cases[] = {
        {ActiveAutosave, "active_autosave"},
        {DisabledAutosave, "disabled_autosave"},
        {Archived, "archived"},
        {Invalidated, "invalidated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toStateString(c.state), QByteArray(c.name));
        bool ok = false;
        EXPECT_EQ(toDocumentState(c.name, ok), c.state);
        EXPECT_TRUE(ok) << c.name;
    }
    EXPECT_TRUE(toStateString(static_cast<DocumentState>(7)).isNull());
    EXPECT_TRUE(toStateString(static_cast<DocumentState>(-1)).isNull());
    EXPECT_EQ(documentStateEnumNames().names().size(), 4u);
}

TEST(CoreHelpersTest, DocumentStateParsingIsExactAndCaseSensitive)
{
    for (const char* name : {"Archived", "ARCHIVED", "archived ", "", "2", "unknown"}) {
        bool ok = true;
        EXPECT_EQ(toDocumentState(name, ok), ActiveAutosave) << name;
        EXPECT_FALSE(ok) << name;
    }
}

TEST(CoreHelpersTest, PasswordTypes)
{
    EXPECT_EQ(toPasswordTypeString(MainPassword), QByteArray("main_password"));
    EXPECT_EQ(toPasswordTypeString(AccessPassword), QByteArray("access_password"));
    EXPECT_TRUE(toPasswordTypeString(static_cast<DocumentPasswordType>(2)).isNull());
    EXPECT_EQ(toPasswordType(0), MainPassword);
    EXPECT_EQ(toPasswordType(1), AccessPassword);
    for (int bad : {2, -1, 1000}) {
        try {
            toPasswordType(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Bad password type");
        }
    }
}

TEST(CoreHelpersTest, ConnectionStateNames)
{
    const char* const expected[] = {"uninitialized",
                                    "connecting",
                                    "handshake",
                                    "connected",
                                    "connection_failed_temporary",
                                    "connection_failed_permanent",
                                    "unknown",
                                    "unknown"};
    for (int value = 0; value < 8; ++value)
        EXPECT_STREQ(toConnectionStateString(static_cast<ConnectionState>(value)), expected[value]);
    EXPECT_STREQ(toConnectionStateString(static_cast<ConnectionState>(-1)), "unknown");
}

class QuadrelleSearchTest : public ::testing::Test {
protected:
    void makeDir(const QString& relative) { ASSERT_TRUE(QDir(m_dir.path()).mkpath(relative)); }
    QString path(const QString& relative) const { return m_dir.path() + "/" + relative; }

    QTemporaryDir m_dir;
};

TEST_F(QuadrelleSearchTest, FindsInstalledTreeAboveTheExecutable)
{
    makeDir("opt/app/bin");
    makeDir("opt/app/qv-brevia/BreviaAssets");
    QFile exe(path("opt/app/bin/server"));
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    EXPECT_EQ(searchQuadrelleRoot(path("opt/app/bin/server")), path("opt/app/qv-brevia"));
}

TEST_F(QuadrelleSearchTest, PrefersTheNearestDirectoryAndTheQvBreviaForm)
{
    // The walk stops at the first directory that has either form; there qv-brevia wins.
    makeDir("a/BreviaAssets");
    makeDir("a/b/BreviaAssets");
    makeDir("a/b/qv-brevia/BreviaAssets");
    makeDir("a/b/c/d");
    EXPECT_EQ(searchQuadrelleRoot(path("a/b/c/d/exe")), path("a/b/qv-brevia"));
    makeDir("a/b/c/BreviaAssets");
    EXPECT_EQ(searchQuadrelleRoot(path("a/b/c/d/exe")), path("a/b/c"));
}

TEST_F(QuadrelleSearchTest, NothingFoundGivesNullText)
{
    makeDir("x/y");
    // The temporary directory's ancestors hold no BreviaAssets on a build machine.
    const QString root = searchQuadrelleRoot(path("x/y/exe"));
    if (!root.isNull())
        GTEST_SKIP() << "an ancestor of the temporary directory holds BreviaAssets: " << root.toStdString();
    EXPECT_TRUE(root.isNull());
}

// The root is computed once per process, so the environment cases run in a fresh child process.
void expectSearchPathFromEnvironment(const QByteArray& root, const QString& expectedPath)
{
    qputenv("QV_QUADRELLE_ROOT", root);
    setupQuadrelleSearchPath();
    setupQuadrelleSearchPath();
    const bool rootOk = findQuadrelleRoot() == QString::fromUtf8(root) && !findQuadrelleRoot().isNull();
    const bool pathOk = QDir::searchPaths("quadrelle") == QStringList{expectedPath};
    std::exit(rootOk && pathOk ? 0 : 1);
}

TEST(QuadrelleEnvironmentTest, EnvironmentVariableNamesTheRoot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expectSearchPathFromEnvironment("/data/x", "/data/x/BreviaAssets"), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(expectSearchPathFromEnvironment("", "/BreviaAssets"), ::testing::ExitedWithCode(0), "");
}

void expectFileResolvesThroughSearchPath(const QString& root)
{
    qputenv("QV_QUADRELLE_ROOT", root.toUtf8());
    setupQuadrelleSearchPath();
    QFile file(QStringLiteral("quadrelle:server/types.txt"));
    const bool ok = file.open(QIODevice::ReadOnly) && file.readAll() == "defs";
    std::exit(ok ? 0 : 1);
}

TEST(QuadrelleEnvironmentTest, SearchPathOpensShippedFiles)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("BreviaAssets/server"));
    QFile file(dir.path() + "/BreviaAssets/server/types.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("defs");
    file.close();
    EXPECT_EXIT(expectFileResolvesThroughSearchPath(dir.path()), ::testing::ExitedWithCode(0), "");
}

} // namespace
