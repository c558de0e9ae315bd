#include "Calloway/models/UploadSource.h"

#include "support/QtPrintTo.h"
#include "support/TemporaryDirectoryOverride.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace {

using Kind = Calloway::UploadSource::Kind;

// Staging directories and a store in a temporary directory of the test's own, made the system's
// temporary directory while the test runs.
class UploadSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_tmpOverride.emplace(m_tmp.path());
        m_root = QDir(m_tmp.path()).canonicalPath();
        ASSERT_TRUE(QDir(m_root).mkpath("store/ab"));
    }
    // A directory of the temporary directory with that mode, holding a file of that name.
    QString stage(const QString& directory, const QString& file, mode_t mode = 0700)
    {
        const QString path = m_root + '/' + directory;
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        write(path + '/' + file);
        return path + '/' + file;
    }
    static void write(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("bytes");
    }
    QString store() const { return m_root + "/store"; }

    QTemporaryDir m_tmp;
    QString m_root;
    std::optional<TestSupport::TemporaryDirectoryOverride> m_tmpOverride;
};

} // namespace

TEST_F(UploadSourceTest, OnlyAFreshStagedFileOrAStoredFileIsAccepted)
{
    const QString staged = stage("qv-restapi-frontend-a", "upload");
    const QString stored = store() + "/ab/" + QString(64, 'a');
    write(stored);
    // A link in the temporary directory to the stored file: accepted as the file it names.
    ASSERT_TRUE(QFile::link(stored, m_root + "/link-to-stored"));
    ASSERT_TRUE(QDir().mkpath(m_root + "/qv-restapi-frontend-c"));
    ASSERT_EQ(::chmod(QFile::encodeName(m_root + "/qv-restapi-frontend-c").constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(staged, m_root + "/qv-restapi-frontend-c/upload"));
    write(m_root + "/elsewhere");
    const struct {
        QString source;
        Kind kind;
        QString path;
    } cases[] = {
        {staged, Kind::Staged, staged},
        {m_root + "/./qv-restapi-frontend-a/upload", Kind::Staged, staged},
        // A directory that an import in flight has taken is no staging directory of a new request.
        {stage("qv-restapi-frontend-d-taken", "upload"), Kind::None, {}},
        {stage("qv-restapi-frontend-e", "Upload"), Kind::None, {}},
        {stage("qv-restapi-frontend-f", "upload", 0755), Kind::None, {}},
        {stage("other-g", "upload"), Kind::None, {}},
        {stage("inner/qv-restapi-frontend-h", "upload"), Kind::None, {}},
        {m_root + "/qv-restapi-frontend-c/upload", Kind::None, {}},
        {"qv-restapi-frontend-a/upload", Kind::None, {}},
        {stored, Kind::Stored, stored},
        {m_root + "/link-to-stored", Kind::Stored, stored},
        {store() + "/ab", Kind::None, {}},
        {store() + "/ab/missing", Kind::None, {}},
        {m_root + "/elsewhere", Kind::None, {}},
        {QString(), Kind::None, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const Calloway::UploadSource source(c.source, store());
        EXPECT_EQ(source.kind(), c.kind);
        EXPECT_EQ(source.accepted(), c.kind != Kind::None);
        EXPECT_EQ(source.path(), c.path);
        EXPECT_EQ(source.given(), c.source);
        EXPECT_EQ(source.stagingDirectory(), c.kind == Kind::Staged ? m_root + "/qv-restapi-frontend-a" : QString());
    }
    // Without a store no stored file is accepted.
    EXPECT_EQ(Calloway::UploadSource(stored, QString()).kind(), Kind::None);
}
