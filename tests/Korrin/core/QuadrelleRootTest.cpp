/*
 * Checks how the root directory is found: by walking up from an executable's path in a temporary
 * tree, or from QV_QUADRELLE_ROOT. The search cases pass a path straight to searchQuadrelleRoot,
 * while the environment cases go through setupQuadrelleSearchPath and the "quadrelle" search
 * prefix. The helpers for the latter end in std::exit, so they must run inside EXPECT_EXIT, or
 * they would end the whole test program.
 */
#include "core/QuadrelleRoot.h"
#include "QuadrelleRoot_p.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace Korrin;

class QuadrelleSearchTest : public ::testing::Test {
protected:
    void makeDir(const QString& relative) { ASSERT_TRUE(QDir(m_dir.path()).mkpath(relative)); }
    QString path(const QString& relative) const { return m_dir.path() + "/" + relative; }

    QTemporaryDir m_dir;
};

TEST_F(QuadrelleSearchTest, FindsInstalledTreeAboveTheExecutable)
{
    // bin holds neither form, so the walk goes on to opt/app. The result is the directory that
    // contains BreviaAssets, not BreviaAssets itself.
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
    // A plain BreviaAssets one level nearer now beats the qv-brevia form in a/b, so distance
    // counts before form.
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
    // The repeated call must not add the path again, as the list compared below has exactly one
    // entry.
    setupQuadrelleSearchPath();
    // QString treats null and empty text as equal, so the comparison alone would not notice a null
    // root.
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
    // The threadsafe style runs this test again from its start in the child, which thus creates
    // and reads its own directory and file.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("BreviaAssets/server"));
    QFile file(dir.path() + "/BreviaAssets/server/types.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("defs");
    file.close();
    EXPECT_EXIT(expectFileResolvesThroughSearchPath(dir.path()), ::testing::ExitedWithCode(0), "");
}

} // namespace
