/*
 * Runs document migrations against scripted steps, both on JSON objects in memory and on a small
 * document directory on disk. Each step adds its version to a "ran" array in the node data, so a
 * test can read back which steps ran and in what order. The fixture writes a metadata file and a
 * node file into a temporary directory, and list() bundles steps into a migration list. The tests
 * then compare the return value, the files, the captured trace lines and a migration counter. The
 * last tests go through the registry, which picks the list by the document's type and takes a lock
 * in the document directory.
 */
#include "support/LockWaitOverride.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include "ferrow/LockFile.h"
#include "ferrow/TemporaryDir.h"
#include "documents/json/JSONDocumentFiles.h"
#include "documents/json/JSONEmptyMigration.h"
#include "documents/json/JSONMigrations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

using namespace Korrin;
using Ferrow::Trace;

namespace {

// A step that runs a test's function and records its version in the node data.
class ScriptedStep : public JSONMigration {
public:
    // Without a body the step just succeeds. A body can edit both objects, return false to fail
    // the step, or throw.
    ScriptedStep(int32_t version, std::function<bool(QJsonObject&, QJsonObject&)> body = {})
        : JSONMigration(version), m_body(std::move(body))
    {
    }
    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override
    {
        // A missing "ran" key reads as an empty array, so the first step starts the list. value()
        // returns a copy, which is why the array has to be inserted again after the append. The
        // version is recorded before the body runs: from version 1, steps 2 and 3 leave [2, 3].
        QJsonArray ran = nodeData.value(QStringLiteral("ran")).toArray();
        ran.append(targetVersion());
        nodeData.insert(QStringLiteral("ran"), ran);
        // Calling an empty std::function throws, so it is tested first.
        return m_body ? m_body(metadata, nodeData) : true;
    }

private:
    std::function<bool(QJsonObject&, QJsonObject&)> m_body;
};

// A file that cannot be opened reads as empty bytes, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves only this function, so a caller carries
// on after a failed open. The QFile destructor flushes and closes, so the bytes are on disk when
// this returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Text that does not parse gives an empty object. A lookup in it yields Undefined, so a comparison
// with an expected version fails instead of crashing.
QJsonObject readObject(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

class JSONMigrationsTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a usable
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A document directory with the given "version" value and a small node file.
    QString document(const QJsonValue& version, const QByteArray& type = "migration-test")
    {
        // The name is fixed, so a second call in the same test returns the same path and
        // overwrites both files. Tests use this to get back to an intact document; other files in
        // the directory, such as the lock file, are not removed.
        const QString path = dir.filePath(QStringLiteral("doc"));
        QDir().mkpath(path);
        QJsonObject metadata{{"id", "8f1e2b36-0c55-4d47-9b61-3b2f8a7d1c90"}, {"type", QString::fromUtf8(type)}};
        // An Undefined version stands for a document whose metadata has no "version" key at all.
        if (!version.isUndefined())
            metadata.insert(QStringLiteral("version"), version);
        writeFile(JSONDocumentFiles::metadataFilename(path), QJsonDocument(metadata).toJson());
        writeFile(JSONDocumentFiles::nodedataFilename(path), R"({"nodes":[],"rootNodeId":"r"})");
        return path;
    }

    // Reads the node file from disk, so it shows only steps whose result was saved, not those that
    // merely ran.
    QJsonArray ranSteps(const QString& path) const
    {
        return readObject(JSONDocumentFiles::nodedataFilename(path)).value(QStringLiteral("ran")).toArray();
    }

    // Keeps the steps in the order given; callers pass them by ascending version. The type name
    // equals the default type of document(), so the list can also be registered for such
    // documents.
    static std::shared_ptr<JSONMigrationList> list(std::initializer_list<std::shared_ptr<JSONMigration>> steps)
    {
        auto l = std::make_shared<JSONMigrationList>("migration-test");
        for (const auto& s : steps)
            l->migrations.append(s);
        return l;
    }

    // gtest builds a new fixture for each test, so tests do not see each other's documents.
    Ferrow::TemporaryDir dir;
};

TEST_F(JSONMigrationsTest, VersionIsReadFromTextOrNumberAndOtherwiseZero)
{
    // Text counts only if the whole of it is a number: "3" gives 3, but "1.0.0" gives 0 and not 1.
    // A boolean, an array and a missing key give 0 as well.
    const struct {
        QJsonValue version;
        int32_t expected;
    } cases[] = {
        {QJsonValue(QStringLiteral("3")), 3},  {QJsonValue(3), 3},
        {QJsonValue(QStringLiteral("")), 0},   {QJsonValue(QStringLiteral("1.0.0")), 0},
        {QJsonValue(QStringLiteral("x")), 0},  {QJsonValue(true), 0},
        {QJsonValue(QJsonArray{1}), 0},        {QJsonValue(QJsonValue::Undefined), 0},
    };
    for (const auto& c : cases) {
        QJsonObject metadata;
        if (!c.version.isUndefined())
            metadata.insert(QStringLiteral("version"), c.version);
        EXPECT_EQ(JSONMigrationList::documentVersion(metadata), c.expected)
            << QJsonDocument(metadata).toJson().constData();
    }
}

TEST_F(JSONMigrationsTest, InMemoryMigrationRunsTheMissingStepsAndWritesTheVersionAsText)
{
    // The document is at 1, so step 1 is skipped, 2 and 3 run, and the version ends at 3.
    const auto steps = list({std::make_shared<ScriptedStep>(1), std::make_shared<ScriptedStep>(2),
                             std::make_shared<ScriptedStep>(3)});
    QJsonObject metadata{{"version", "1"}};
    QJsonObject nodes;
    bool changed = false;
    ASSERT_TRUE(steps->migrate(metadata, nodes, changed));
    EXPECT_TRUE(changed);
    // QJsonValue equality includes the type, so a version written as the number 3 would fail here.
    EXPECT_EQ(metadata.value("version"), QJsonValue("3"));
    EXPECT_EQ(nodes.value("ran").toArray(), (QJsonArray{2, 3}));
    EXPECT_EQ(steps->lastMigrationVersion(), 3);
}

// A version stored as a number is kept: the steps up to it do not run a second time.
TEST_F(JSONMigrationsTest, NumericVersionDoesNotRunEarlierStepsAgain)
{
    const auto steps = list({std::make_shared<ScriptedStep>(1), std::make_shared<ScriptedStep>(2)});
    QJsonObject metadata{{"version", 1}};
    QJsonObject nodes;
    bool changed = false;
    ASSERT_TRUE(steps->migrate(metadata, nodes, changed));
    // Had the number been read as 0, step 1 would have run too and the array would be [1, 2].
    EXPECT_EQ(nodes.value("ran").toArray(), (QJsonArray{2}));
}

TEST_F(JSONMigrationsTest, EmptyListAcceptsOnlyVersionZero)
{
    JSONMigrationList empty("migration-test");
    EXPECT_EQ(empty.lastMigrationVersion(), 0);
    QJsonObject nodes;
    bool changed = false;
    QJsonObject atZero{{"version", "0"}};
    EXPECT_TRUE(empty.migrate(atZero, nodes, changed));
    EXPECT_FALSE(changed);

    TestSupport::TraceCapture trace;
    QJsonObject atTwo{{"version", "2"}};
    EXPECT_FALSE(empty.migrate(atTwo, nodes, changed));
    // A version above the list's last one is refused by the return value alone, with no trace line
    // at error level. The directory form below gives the same answer.
    EXPECT_TRUE(trace.lines(Trace::Error).empty()) << trace.text().constData();
    EXPECT_FALSE(empty.migrate(document("2")));
}

TEST_F(JSONMigrationsTest, GapBeforeTheFirstStepFailsNamingTheVersions)
{
    // A step accepts only a document at the version just below its own. Step 5 therefore expects
    // 4, and a document at 0 is refused before anything changes.
    const auto steps = list({std::make_shared<ScriptedStep>(5)});
    TestSupport::TraceCapture trace;
    QJsonObject metadata{{"version", "0"}};
    QJsonObject nodes;
    bool changed = false;
    EXPECT_FALSE(steps->migrate(metadata, nodes, changed));
    EXPECT_EQ(trace.count("JSONMigrationList::migrate # Wrong source version: 0 - expected 4"), 1)
        << trace.text().constData();
    EXPECT_FALSE(changed);
}

TEST_F(JSONMigrationsTest, FailingStepNamesItsVersionAndTheDocument)
{
    // Step 1 succeeds before step 2 fails, so the unchanged metadata below also shows that no
    // partial progress is saved. The id in the trace line comes from the metadata document()
    // wrote.
    const auto steps = list({std::make_shared<ScriptedStep>(1),
                             std::make_shared<ScriptedStep>(2, [](QJsonObject&, QJsonObject&) { return false; })});
    const QString path = document("0");
    const QByteArray metadataBefore = readFile(JSONDocumentFiles::metadataFilename(path));
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(steps->migrate(path));
    EXPECT_EQ(trace.count("JSONMigrationList::migrate # When running migration 2 for "
                          "8f1e2b36-0c55-4d47-9b61-3b2f8a7d1c90"),
              1)
        << trace.text().constData();
    EXPECT_EQ(readFile(JSONDocumentFiles::metadataFilename(path)), metadataBefore);
}

TEST_F(JSONMigrationsTest, DirectoryMigrationRewritesBothFilesAndCountsOnce)
{
    const auto steps = list({std::make_shared<ScriptedStep>(1), std::make_shared<ScriptedStep>(2)});
    const QString path = document(QJsonValue::Undefined);
    // The counter outlives a single test, so only the difference counts. It rises by one for the
    // document although two steps run.
    const int64_t before = JSONMigrations::migrationCount();
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(steps->migrate(path));
    EXPECT_EQ(JSONMigrations::migrationCount(), before + 1);
    EXPECT_EQ(readObject(JSONDocumentFiles::metadataFilename(path)).value("version"), QJsonValue("2"));
    EXPECT_EQ(ranSteps(path), (QJsonArray{1, 2}));
    EXPECT_EQ(trace.count(QStringLiteral("Migrated %1 to version 2, Saved OK").arg(path).toUtf8()), 1)
        << trace.text().constData();
}

TEST_F(JSONMigrationsTest, DocumentAtTheLastVersionIsNeitherReadFurtherNorWritten)
{
    const auto steps = list({std::make_shared<ScriptedStep>(1)});
    const QString path = document("1");
    // Without a node file a migration that needed it would fail.
    QFile::remove(JSONDocumentFiles::nodedataFilename(path));
    // The document is already at the list's last version, so the call succeeds without the node
    // file, and the counter stays where it was.
    const QByteArray metadataBefore = readFile(JSONDocumentFiles::metadataFilename(path));
    const int64_t before = JSONMigrations::migrationCount();
    EXPECT_TRUE(steps->migrate(path));
    EXPECT_EQ(readFile(JSONDocumentFiles::metadataFilename(path)), metadataBefore);
    EXPECT_EQ(JSONMigrations::migrationCount(), before);
}

// The node file is replaced by a directory while the step runs, so only the metadata can be saved.
TEST_F(JSONMigrationsTest, UnwritableNodeFileLeavesTheMetadataAtTheNewVersion)
{
    const QString path = document("0");
    const QString nodeFile = JSONDocumentFiles::nodedataFilename(path);
    // The swap happens inside the step because the node file must still load beforehand. Putting
    // "blocker" below the old file name turns that name into a non-empty directory, which cannot
    // be written as a file. The lambda captures nodeFile by reference, so nodeFile must outlive
    // the migrate call.
    const auto steps = list({std::make_shared<ScriptedStep>(1, [&](QJsonObject&, QJsonObject&) {
        return QFile::remove(nodeFile) && QDir().mkpath(nodeFile + QStringLiteral("/blocker"));
    })});
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(steps->migrate(path));
    // The two files are not saved as one unit: the metadata already says "1" although the call
    // returned false.
    EXPECT_EQ(readObject(JSONDocumentFiles::metadataFilename(path)).value("version"), QJsonValue("1"));
    EXPECT_EQ(trace.count("to version 1, Failed to save"), 1) << trace.text().constData();
}

TEST_F(JSONMigrationsTest, ThrowingStepFailsAndLeavesBothFilesUntouched)
{
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void. The exception must not leave migrate(path); it becomes false plus a trace
    // line carrying its text.
    const auto steps = list({std::make_shared<ScriptedStep>(1, [](QJsonObject&, QJsonObject&) -> bool {
        throw std::runtime_error("broken step");
    })});
    const QString path = document("0");
    const QByteArray metadataBefore = readFile(JSONDocumentFiles::metadataFilename(path));
    const QByteArray nodesBefore = readFile(JSONDocumentFiles::nodedataFilename(path));
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(steps->migrate(path));
    EXPECT_EQ(trace.count(QStringLiteral("Failed to migrate %1: broken step").arg(path).toUtf8()), 1)
        << trace.text().constData();
    EXPECT_EQ(readFile(JSONDocumentFiles::metadataFilename(path)), metadataBefore);
    EXPECT_EQ(readFile(JSONDocumentFiles::nodedataFilename(path)), nodesBefore);
}

TEST_F(JSONMigrationsTest, UnreadableFilesFailTheMigration)
{
    const auto steps = list({std::make_shared<ScriptedStep>(1)});
    // Text that parses but is no object, such as "[1,2]", must fail too; a null message means no
    // trace text is checked for it. Broken or empty text must also name the part that failed,
    // metadata or nodedata.
    const struct {
        const char* file;
        QByteArray content;
        const char* message;
    } cases[] = {
        {"document-info.json", "[1,2]", nullptr},
        {"document-info.json", "{\"version\":", "loadJson # metadata Error when parsing"},
        {"document-nodes.json", "[]", nullptr},
        {"document-nodes.json", "", "loadJson # nodedata Error when parsing"},
    };
    for (const auto& c : cases) {
        // Rewrites both files in every round, so only the file named by the case is damaged.
        const QString path = document("0");
        writeFile(path + "/" + c.file, c.content);
        TestSupport::TraceCapture trace;
        EXPECT_FALSE(steps->migrate(path)) << c.file << " " << c.content.constData();
        if (c.message) {
            EXPECT_EQ(trace.count(c.message), 1) << trace.text().constData();
        }
    }
    // Without metadata there is no type to choose a list by, so the registry has to fail before
    // looking one up.
    const QString path = document("0");
    QFile::remove(JSONDocumentFiles::metadataFilename(path));
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(JSONMigrations::instance().migrate(path));
    EXPECT_EQ(trace.count("does not exist"), 1) << trace.text().constData();
}

TEST_F(JSONMigrationsTest, RegistryMigratesByTypeUnderTheDirectoryLock)
{
    const QString path = document("0", "server-index");
    ASSERT_TRUE(JSONMigrations::instance().migrate(path));
    EXPECT_EQ(readObject(JSONDocumentFiles::metadataFilename(path)).value("version"), QJsonValue("1"));
    // The lock file still exists after the call, which shows that the lock was taken inside the
    // document's directory.
    EXPECT_TRUE(QFileInfo::exists(JSONDocumentFiles::lockFilename(path)));
    EXPECT_EQ(JSONMigrations::instance().documentMigrations("node-sql-test")->lastMigrationVersion(), 1);
    EXPECT_EQ(JSONMigrations::instance().documentMigrations("no-such-type"), nullptr);

    TestSupport::TraceCapture trace;
    // Reuses the directory with another type. A type without a list is a traced refusal, not an
    // exception.
    EXPECT_FALSE(JSONMigrations::instance().migrate(document("0", "unknown-type")));
    EXPECT_EQ(trace.count("JSONMigrations::migrate # No migrator for type \"unknown-type\""), 1)
        << trace.text().constData();
}

TEST_F(JSONMigrationsTest, LaterRegistrationReplacesTheList)
{
    auto& registry = JSONMigrations::instance();
    registry.addMigrationList("migration-test", list({std::make_shared<ScriptedStep>(1)}));
    // The second list replaces the first and is not merged with it: the last version is 2, and
    // step 1 runs once, giving [1, 2].
    registry.addMigrationList("migration-test", list({std::make_shared<ScriptedStep>(1),
                                                      std::make_shared<ScriptedStep>(2)}));
    EXPECT_EQ(registry.documentMigrations("migration-test")->lastMigrationVersion(), 2);
    const QString path = document("0");
    ASSERT_TRUE(registry.migrate(path));
    EXPECT_EQ(ranSteps(path), (QJsonArray{1, 2}));
}

// The lock waits its full (shortened) time before giving up.
TEST_F(JSONMigrationsTest, HeldLockThrows)
{
    TestSupport::LockWaitOverride shortWait(std::chrono::milliseconds(200));
    const QString path = document("0", "server-index");
    // Held until the end of the test, so the registry cannot get the lock within the 200 ms. A
    // second lock object blocks even though it lives in the same process.
    Ferrow::LockFile held(JSONDocumentFiles::lockFilename(path), false);
    ASSERT_TRUE(held.isLocked());
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { JSONMigrations::instance().migrate(path); }),
              QStringLiteral("Failed to lock %1/lock").arg(path).toStdString());
    // The version is still "0", so nothing was migrated without the lock.
    EXPECT_EQ(readObject(JSONDocumentFiles::metadataFilename(path)).value("version"), QJsonValue("0"));
}

} // namespace
