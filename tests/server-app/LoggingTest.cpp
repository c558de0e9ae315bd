// Where the log goes (a table over the log-path setting), how the trace output reaches the file, the
// reverse proxy's messages in the log, and the form of the version texts.
#include "ServerAppFixture.h"

#include "support/TraceCapture.h"

#include "server-app/ReverseProxyLogger_p.h"
#include "server-app/BreviaServer.h"

#include "ferrow/Trace.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds the expected daily name: the base, a hyphen, the local date as year-month-day and ".log".
QString today(const QString& base)
{
    return base + QLatin1Char('-') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

// A file that cannot be opened reads as empty, so a missing log shows up as a failed search for
// the text and needs no check of its own.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Console and file outputs are both of this filter type, so the count tells whether a file was
// added beside the console (2) or took its place (1). Each successful cast adds 1.
int stdFilterCount()
{
    int count = 0;
    for (const auto& filter : Ferrow::Trace::filters())
        count += dynamic_cast<Ferrow::Trace::StdFilter*>(filter.get()) != nullptr;
    return count;
}

TEST(LoggingTest, LogFileFollowsTheLogPathSetting)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    // An ordinary file used as if it were a folder: nothing can be created below it whatever the
    // user's rights, which makes the failing case reliable.
    const QString blocker = dir.filePath(QStringLiteral("a-file"));
    ASSERT_TRUE(ServerAppTest::writeFile(blocker, "x"));
    // Three kinds of absence are kept apart: a configuration without the key gives the default
    // folder under the home directory, while an empty value or no configuration file at all means
    // no log file. Only a folder that cannot be created makes initLogging() fail.
    const struct {
        const char* name;
        QByteArray ini; // null: no configuration file at all
        QString expected; // empty: no log file
        bool initResult;
    } cases[] = {
        {"no key", "[system]\n", QDir::homePath() + QStringLiteral("/logs/") + today(QStringLiteral("qv-test")), true},
        {"no file", QByteArray(), QString(), true},
        {"empty key", "[system]\nlog-path =\n", QString(), true},
        {"a folder", "[system]\nlog-path = " + dir.filePath(QStringLiteral("l/m")).toUtf8() + "\n",
         dir.filePath(QStringLiteral("l/m/")) + today(QStringLiteral("qv-test")), true},
        {"below a file", "[system]\nlog-path = " + blocker.toUtf8() + "/logs\n", blocker + QStringLiteral("/logs/") + today(QStringLiteral("qv-test")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one path, so the text of the case before must go or "no file" would
        // still find it.
        QFile::remove(config);
        if (!c.ini.isNull()) {
            ASSERT_TRUE(ServerAppTest::writeFile(config, c.ini));
        }
        // The path is worked out without regard to whether it can be used: the "below a file" case
        // expects its full path here, and fails only in initLogging().
        const QFileInfo file = BreviaServer::BreviaServer::logFile(QFileInfo(config), QStringLiteral("qv-test"));
        // A result without a file name is turned into an empty string explicitly, the table's mark
        // for "no log file".
        EXPECT_EQ(file.fileName().isEmpty() ? QString() : file.absoluteFilePath(), c.expected);
        TestSupport::TraceCapture log;
        EXPECT_EQ(BreviaServer::BreviaServer::initLogging(QFileInfo(config), QStringLiteral("qv-test"), true), c.initResult);
        if (!c.initResult) {
            EXPECT_TRUE(log.text().contains("Failed to create log folder " + QFileInfo(c.expected).absolutePath().toUtf8()))
                << log.text().constData();
        } else if (!c.expected.isEmpty()) {
            EXPECT_TRUE(QFileInfo(c.expected).absoluteDir().exists());
        }
        // Sets the trace output up again, so that a file output added by this case does not stay
        // for the next one. The filter counts in the tests below depend on such a clean start.
        Ferrow::Trace::initialize(3);
    }
}

TEST(LoggingTest, WithTheFlagTheFileIsAddedBesideThePreviousOutputs)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(ServerAppTest::writeFile(config, "[system]\nlog-path = " + dir.path().toUtf8() + "\n"));
    const QString path = dir.filePath(today(QStringLiteral("qv-test")));
    ASSERT_TRUE(BreviaServer::BreviaServer::initLogging(QFileInfo(config), QStringLiteral("qv-test"), true));
    EXPECT_EQ(stdFilterCount(), 2); // the console's and the file's
    Ferrow::Trace::info("LoggingTest # into the file as well");
    // Read straight after the call with no waiting, so the test also requires a message to be in
    // the file by the time info() returns.
    EXPECT_TRUE(fileText(path).contains("LoggingTest # into the file as well"));
    Ferrow::Trace::initialize(3);
}

TEST(LoggingTest, WithoutTheFlagTheStandardFilterWritesTheFile)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(ServerAppTest::writeFile(config, "[system]\nlog-path = " + dir.path().toUtf8() + "\n"));
    const QString path = dir.filePath(today(QStringLiteral("qv-test")));
    // Must exist before initLogging(), as the announcement is sent while the previous outputs are
    // still in use.
    TestSupport::TraceCapture before;
    ASSERT_TRUE(BreviaServer::BreviaServer::initLogging(QFileInfo(config), QStringLiteral("qv-test"), false));
    // The announcement went to the outputs in use before the change.
    EXPECT_EQ(before.count(("Log is written to " + path).toUtf8()), 1) << before.text().constData();
    EXPECT_EQ(stdFilterCount(), 1);
    // This call would create a filter if there were none. The count of 1 just above ensures that
    // it returns the existing one, whose file is then compared.
    const auto filter = Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::StdFilter>();
    EXPECT_EQ(filter->traceFile(), path);
    Ferrow::Trace::warning("LoggingTest # only the file");
    EXPECT_TRUE(fileText(path).contains("LoggingTest # only the file"));
    Ferrow::Trace::initialize(3);
}

TEST(LoggingTest, ReverseProxyMessagesArePrintedUnchangedUnderTheirModule)
{
    // Everything is asked for because the first of the four messages has only debug severity.
    TestSupport::TraceCapture log(TestSupport::TraceCapture::Everything);
    const BreviaServer::ReverseProxyLoggerTable* table = BreviaServer::ReverseProxyLogger::table();
    // The percent signs are the point: the text must not be treated as a format string. "%%" has
    // to stay two characters, and "%d", "%s" and "%n" would otherwise look for arguments that were
    // not passed.
    table->log_debug("debug %d");
    table->log_info("info %s %%");
    table->log_warning("warning");
    table->log_error("error %n");
    const std::vector<Ferrow::Trace::Message> messages = log.messages();
    // Stops the test on a wrong number, since the loop below uses the message index on a table of
    // four entries.
    ASSERT_EQ(messages.size(), 4u) << log.text().constData();
    const std::pair<Ferrow::Trace::Severity, const char*> expected[] = {
        {Ferrow::Trace::Debug, "debug %d"}, {Ferrow::Trace::Info, "info %s %%"},
        {Ferrow::Trace::Warning, "warning"}, {Ferrow::Trace::Error, "error %n"}};
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].module, "ReverseProxy");
        EXPECT_EQ(messages[i].severity, expected[i].first);
        EXPECT_EQ(messages[i].text, expected[i].second);
    }
}

TEST(VersionTest, VersionTextsHaveTheirForms)
{
    EXPECT_EQ(BreviaServer::BreviaServer::breviaVersion(), "26.09.5");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{7}$"))
                    .match(QString::fromLatin1(BreviaServer::BreviaServer::breviaGitHash()))
                    .hasMatch());
    const QString text = QString::fromUtf8(BreviaServer::BreviaServer::versionString());
    // Anchored at both ends, so nothing may precede or follow the text. The day allows a leading
    // space, the padding that the standard __DATE__ macro gives single-digit days.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^26\\.09\\.5 \\[[0-9a-f]{7}\\], \\(build number [0-9]+, [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} "
                    "[0-9]{2}:[0-9]{2}:[0-9]{2}\\)$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_EQ(BreviaServer::BreviaServer::defaultConfigFilename(), QStringLiteral("/etc/Quorvex/brevia/qv-brevia-server.ini"));
}

} // namespace
