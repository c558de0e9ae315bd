/*
 * Checks how Settings gets the server id, a lower-case version 4 UUID kept in the file server/id
 * below the root. A valid file is used as it is; a missing or invalid one is replaced by a new id,
 * and the id then stays cached until the root changes. The file is read, written and complained
 * about inside serverId(), so the tests that look at the trace start their capture before that
 * call. Each test works in its own temporary directory and uses a new Settings object to stand for
 * another server start.
 */
#include "config/Settings.h"

#include "support/TraceCapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using Korrin::Settings;

namespace {

// Fits the pattern below: the third group, 469f, starts with 4 and the fourth, a165, with a.
const char* const kValidId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Besides the grouping, this fixes the version digit to 4 and the first digit of the fourth group
// to 8, 9, a or b. Upper case does not match.
bool isLowerCaseUuid(const QString& id)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}$"));
    return pattern.match(id).hasMatch();
}

class ServerIdTest : public ::testing::Test {
protected:
    QString idFile() const { return dir.path() + QStringLiteral("/server/id"); }
    // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
    // the same to the caller.
    QByteArray readIdFile() const
    {
        QFile file(idFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Returns void because the ASSERT macros need it. A failed assertion leaves this helper but
    // does not by itself end the calling test.
    void writeIdFile(const QByteArray& content)
    {
        ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/server")));
        QFile file(idFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
    // Each call gives a new object with nothing cached, so its first serverId() has to go to the
    // file.
    Settings settingsAt(const QString& root) const
    {
        Settings settings;
        settings.setRoot(root);
        return settings;
    }

    QTemporaryDir dir;
};

// A missing file is the normal first start, hence no trace entry. The id is written with a line
// feed after it.
TEST_F(ServerIdTest, FirstStartCreatesTheIdFileAndLaterStartsKeepIt)
{
    Settings first = settingsAt(dir.path());
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    const QString id = first.serverId();
    EXPECT_TRUE(isLowerCaseUuid(id)) << id.toStdString();
    EXPECT_EQ(readIdFile(), id.toLatin1() + '\n');
    EXPECT_TRUE(capture.entries().empty());

    Settings later = settingsAt(dir.path());
    EXPECT_EQ(later.serverId(), id);
    EXPECT_EQ(readIdFile(), id.toLatin1() + '\n');
}

TEST_F(ServerIdTest, AValidIdIsAcceptedWithSurroundingWhiteSpaceAndTheFileIsLeftAlone)
{
    for (const QByteArray& content : {QByteArray(kValidId) + '\n', "  " + QByteArray(kValidId) + " \t\n\n",
                                      QByteArray(kValidId)}) {
        SCOPED_TRACE(content.toStdString());
        writeIdFile(content);
        Settings settings = settingsAt(dir.path());
        TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
        EXPECT_EQ(settings.serverId(), QString::fromLatin1(kValidId));
        // White space is ignored when reading, but the file is not rewritten in a tidier form.
        EXPECT_EQ(readIdFile(), content);
        EXPECT_TRUE(capture.entries().empty());
    }
}

TEST_F(ServerIdTest, AnythingButALowerCaseIdIsReplacedByANewOne)
{
    // The whole trimmed content must be one id. An extra character, braces or a second id on the
    // next line is enough to reject it, even though a valid id is contained.
    const QByteArray cases[] = {QByteArray(kValidId).toUpper(), "", "garbage\n", QByteArray(kValidId) + "x",
                                "{" + QByteArray(kValidId) + "}", QByteArray(kValidId) + '\n' + kValidId};
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.toStdString());
        writeIdFile(content);
        // New for each case, since the id cached from the previous one would hide the new file
        // content.
        Settings settings = settingsAt(dir.path());
        TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
        const QString id = settings.serverId();
        EXPECT_TRUE(isLowerCaseUuid(id)) << id.toStdString();
        // The content is not repaired: the upper-case and the braced form do not lead back to the
        // id they contain.
        EXPECT_NE(id, QString::fromLatin1(kValidId));
        EXPECT_EQ(readIdFile(), id.toLatin1() + '\n');
        const std::vector<TestSupport::TraceCapture::Entry> expected = {
            {Ferrow::Trace::Error, "Failed to parse server id from " + idFile().toUtf8()}};
        EXPECT_EQ(capture.entries(), expected);
    }
}

TEST_F(ServerIdTest, TheIdIsReadOnceAndSetRootReadsTheNewRootsFile)
{
    Settings settings = settingsAt(dir.path());
    const QString id = settings.serverId();
    ASSERT_TRUE(QFile::remove(idFile()));
    EXPECT_EQ(settings.serverId(), id); // cached, the file is not looked at again
    // Answering from the cache does not write the file again either.
    EXPECT_FALSE(QFile::exists(idFile()));

    QTemporaryDir other;
    ASSERT_TRUE(QDir().mkpath(other.path() + QStringLiteral("/server")));
    QFile file(other.path() + QStringLiteral("/server/id"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(kValidId) + '\n');
    // Closing flushes the content, so it is on disk before the new root is read.
    file.close();
    // Changing the root drops the cached id; otherwise the next call would return the first root's
    // id.
    settings.setRoot(other.path());
    EXPECT_EQ(settings.serverId(), QString::fromLatin1(kValidId));
}

TEST_F(ServerIdTest, AnUnwritableRootKeepsANewIdInMemoryOnly)
{
    // A root below a plain file can be neither created nor written, whatever the user's rights.
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString root = blocker + QStringLiteral("/root");

    Settings settings = settingsAt(root);
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    const QString id = settings.serverId();
    EXPECT_TRUE(isLowerCaseUuid(id));
    EXPECT_EQ(settings.serverId(), id);
    const std::vector<TestSupport::TraceCapture::Entry> lines = capture.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, Ferrow::Trace::Error);
    // The reason after the prefix comes from the system and differs between platforms, so the test
    // only requires that there is some text.
    const QByteArray prefix = "Failed to open " + (root + QStringLiteral("/server/id")).toUtf8() + " for writing: ";
    EXPECT_TRUE(lines[0].second.startsWith(prefix)) << lines[0].second.toStdString();
    EXPECT_GT(lines[0].second.size(), prefix.size());

    // The next start finds no file and makes another id.
    EXPECT_NE(settingsAt(root).serverId(), id);
}

TEST_F(ServerIdTest, AnIdFileThatCannotBeReadIsReportedAndReplacedWhenPossible)
{
    // A directory in the file's place exists but cannot be read as a file, nor renamed over.
    ASSERT_TRUE(QDir().mkpath(idFile()));
    Settings settings = settingsAt(dir.path());
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    EXPECT_TRUE(isLowerCaseUuid(settings.serverId()));
    const std::vector<TestSupport::TraceCapture::Entry> lines = capture.entries();
    // The order matters: the failed read is reported first, then the failed attempt to write the
    // replacement. A usable id is returned all the same.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].second.startsWith("Failed to open " + idFile().toUtf8() + " for reading: "))
        << lines[0].second.toStdString();
    EXPECT_TRUE(lines[1].second.startsWith("Failed to open " + idFile().toUtf8() + " for writing: "))
        << lines[1].second.toStdString();
}

} // namespace
