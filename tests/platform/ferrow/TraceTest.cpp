/*
 * Tests logging from the call, through the severity filter, to the sinks behind it. The filters
 * are state of the whole process, so the fixture sets them up before a test and puts the defaults
 * back after it. Most tests look at what the capture received; the file sink is checked by reading
 * its file back. Running out of file space is played through in a forked child, because a size
 * limit and a redirected stderr would affect the whole test process.
 */
#include "ferrow/TemporaryDir.h"
#include "ferrow/Trace.h"

#include "support/TraceCapture.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

using Ferrow::Trace;

namespace {

// Installs a severity filter (minimum Info) and a capture behind it, restoring the defaults afterwards.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Trace::initialize(1);
        severity = Trace::findOrCreateFilter<Trace::SeverityFilter>();
        // Comes after the severity filter, so it receives only what that filter passes.
        capture.emplace();
    }
    void TearDown() override
    {
        capture.reset();
        Trace::initialize(3);
    }

    std::shared_ptr<Trace::SeverityFilter> severity;
    // Optional, so that it can be built late in SetUp and destroyed in TearDown before the
    // defaults return.
    std::optional<TestSupport::TraceCapture> capture;
};

TEST_F(TraceTest, FormatsAndFiltersBySeverity)
{
    EXPECT_EQ(severity->minimumSeverityLevel(), Trace::Info);
    Trace::debug("dropped %d", 1);
    Trace::info("Class::op # value %d and %s", 42, "text");
    Trace::warning("w");
    Trace::error("e");
    Trace::fatal("f"); // logged; the process goes on
    // Four of the five messages: the debug one lies below Info.
    ASSERT_EQ(capture->messages().size(), 4u);
    EXPECT_EQ(capture->messages()[0].text, QByteArray("Class::op # value 42 and text"));
    EXPECT_EQ(capture->messages()[0].severity, Trace::Info);
    EXPECT_EQ(capture->messages()[3].severity, Trace::Fatal);

    severity->setMinimumSeverityLevel(Trace::Debug);
    Trace::debug("kept");
    EXPECT_EQ(capture->messages().back().text, QByteArray("kept"));
    // Long enough to show that a message is not cut to a small buffer.
    const std::string longText(2000, 'x');
    Trace::info("%s", longText.c_str());
    EXPECT_EQ(capture->messages().back().text.size(), 2000);
}

TEST_F(TraceTest, VerboseModulesPassBelowTheMinimum)
{
    severity->setVerboseModules({"AssetCache", "KorrinVideo"});
    Trace::traceMsg("AssetCache", Trace::Debug, "Deleting asset %s", "/x");
    Trace::traceMsg("Calloway", Trace::Debug, "not verbose");
    Trace::traceMsg("Calloway", Trace::Warning, "above the minimum");
    Trace::debug("no module");
    // Only the listed module's debug message and the warning pass. The same debug severity from an
    // unlisted module, or from none, is dropped.
    ASSERT_EQ(capture->messages().size(), 2u);
    EXPECT_EQ(capture->messages()[0].module, QByteArray("AssetCache"));
    EXPECT_EQ(capture->messages()[0].text, QByteArray("Deleting asset /x"));
    EXPECT_EQ(capture->messages()[1].text, QByteArray("above the minimum"));
}

TEST_F(TraceTest, FindOrCreateFilterReturnsTheRegisteredOne)
{
    // The severity filter is already registered, so asking for it leaves this count alone. No
    // StdFilter is, so the first request for one adds it and the second returns the same object.
    const auto before = Trace::filters().size();
    EXPECT_EQ(Trace::findOrCreateFilter<Trace::SeverityFilter>(), severity);
    EXPECT_EQ(Trace::filters().size(), before);
    const auto console = Trace::findOrCreateFilter<Trace::StdFilter>();
    EXPECT_EQ(Trace::filters().size(), before + 1);
    EXPECT_EQ(Trace::findOrCreateFilter<Trace::StdFilter>(), console);
}

TEST_F(TraceTest, StdFilterWritesLinesToItsFile)
{
    Ferrow::TemporaryDir dir;
    auto sink = std::make_shared<Trace::StdFilter>();
    sink->setConsoleEnabled(false);
    sink->setPrintThreadId(true);
    ASSERT_TRUE(sink->setTraceFile(dir.filePath("trace.log")));
    Trace::addFilter(sink);
    Trace::warning("Server::start # first");
    Trace::traceMsg("RestapiGC", Trace::Error, "second");
    // Once out of the chain the sink receives nothing more, even though its file has not been
    // changed yet.
    Trace::removeFilter(sink);
    Trace::warning("not in the file");
    EXPECT_TRUE(sink->setTraceFile(QString()));

    QFile file(dir.filePath("trace.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest
    // The capture saw the same message, so it supplies the thread id that the line must show.
    EXPECT_TRUE(lines[0].endsWith(" W [" + QByteArray::number(quint64(capture->messages()[0].threadId))
                                  + "] Server::start # first"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("> second"));
    EXPECT_TRUE(lines[1].contains(" E "));
    EXPECT_TRUE(lines[1].contains("<RestapiGC>"));
    // The directory does not exist, so the file cannot be opened and the call reports it.
    EXPECT_FALSE(sink->setTraceFile(dir.filePath("no/such/dir/trace.log")));
}

// Gives an empty array if the file cannot be opened, which then fails the caller's first check of
// the content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// In a child whose file size limit leaves room for a few lines, as a full disk does: lines are logged
// with stderr off, then the limit goes and one more line is logged. The child's stderr goes to a file.
void logPastAFileLimit(const QString& logPath, const QString& errPath)
{
    // The exit codes tell the parent which step failed: 2 for redirecting stderr, 3 for opening
    // the log. _exit is used so that the child does not run exit handlers or flush buffers
    // inherited from the test process.
    const int err = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(2);
    // Writing past the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write fails with an error, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    Trace::initialize(0);
    auto sink = std::make_shared<Trace::StdFilter>();
    sink->setConsoleEnabled(false);
    if (!sink->setTraceFile(logPath))
        ::_exit(3);
    Trace::addFilter(sink);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    // Only the soft limit is lowered, so the process may raise it again below without special
    // rights.
    limit.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Even lines are info and odd ones errors, so both severities are still being logged after the
    // file is full.
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0)
            Trace::info("Store::write # line %d %s", i, std::string(60, 'i').c_str());
        else
            Trace::error("Store::write # line %d %s", i, std::string(60, 'e').c_str());
    }
    Trace::fatal("Store::stop # changes lost");
    limit.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The first line with room again. The sink has to put its note about the dropped lines ahead
    // of it.
    Trace::info("Store::write # written again");
    ::_exit(0);
}

TEST_F(TraceTest, AFullFileDropsWholeLinesCountsThemAndSendsErrorsToStderr)
{
    Ferrow::TemporaryDir dir;
    const QString logPath = dir.filePath("trace.log");
    const QString errPath = dir.filePath("stderr.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The function leaves through _exit on every path, so the child never reaches the parent's
    // code below.
    if (child == 0)
        logPastAFileLimit(logPath, errPath);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const QByteArray log = readAll(logPath);
    ASSERT_TRUE(log.endsWith('\n'));
    // Fits the note as well as the logged lines: no blanks in the first field, one severity
    // letter, an origin, and a text ending in a lower-case letter.
    static const QRegularExpression whole(QStringLiteral("^\\S+ [DIWEF] \\S+ # .*[a-z]$"));
    const QList<QByteArray> lines = log.left(log.size() - 1).split('\n');
    for (const QByteArray& line : lines)
        EXPECT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << "cut line: " << line.toStdString();
    // Each of the 21 limited lines takes 90 bytes or more: at most 11 fit in 1000 bytes.
    int kept = 0;
    // Counts only lines logged under the limit, not the note or the last line. So 21 - kept were
    // lost: with 10 kept, the note must say 11.
    for (const QByteArray& line : lines)
        kept += line.contains("Store::write # line ") || line.contains("Store::stop #") ? 1 : 0;
    // At least one kept line, the note and the final line; the index size - 2 below relies on it.
    ASSERT_GE(lines.size(), 3);
    ASSERT_LE(kept, 11);
    EXPECT_TRUE(lines.back().endsWith("Store::write # written again"));
    const QByteArray note = lines[lines.size() - 2];
    EXPECT_TRUE(note.contains(" W Trace # " + QByteArray::number(21 - kept)
                              + " log lines were dropped while the log file could not be written"))
        << note.toStdString();

    // The dropped errors and the fatal line reach stderr, whole; no dropped info line does.
    const QByteArray err = readAll(errPath);
    EXPECT_TRUE(err.contains(" F Store::stop # changes lost\n")) << err.toStdString();
    EXPECT_TRUE(err.contains(" E Store::write # line 19 ")) << err.toStdString();
    EXPECT_FALSE(err.contains(" I Store::write # line 18 ")) << err.toStdString();
}

TEST_F(TraceTest, ConcurrentMessagesAllArriveWhole)
{
    std::vector<std::thread> threads;
    // The lambda copies t, because the loop goes on changing it while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                Trace::info("thread %d message %d", t, i);
        });
    // The messages are read only after all writers have ended; 4 threads with 250 messages make
    // the 1000 expected.
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(capture->messages().size(), 1000u);
    for (const auto& m : capture->messages())
        ASSERT_TRUE(m.text.startsWith("thread ")) << m.text.toStdString();
}

} // namespace
