#include "ferrow/TemporaryDir.h"
#include "ferrow/Trace.h"

#include "support/TraceCapture.h"

#include <QFile>

#include <gtest/gtest.h>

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
        capture.emplace();
    }
    void TearDown() override
    {
        capture.reset();
        Trace::initialize(3);
    }

    std::shared_ptr<Trace::SeverityFilter> severity;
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
    ASSERT_EQ(capture->messages().size(), 4u);
    EXPECT_EQ(capture->messages()[0].text, QByteArray("Class::op # value 42 and text"));
    EXPECT_EQ(capture->messages()[0].severity, Trace::Info);
    EXPECT_EQ(capture->messages()[3].severity, Trace::Fatal);

    severity->setMinimumSeverityLevel(Trace::Debug);
    Trace::debug("kept");
    EXPECT_EQ(capture->messages().back().text, QByteArray("kept"));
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
    ASSERT_EQ(capture->messages().size(), 2u);
    EXPECT_EQ(capture->messages()[0].module, QByteArray("AssetCache"));
    EXPECT_EQ(capture->messages()[0].text, QByteArray("Deleting asset /x"));
    EXPECT_EQ(capture->messages()[1].text, QByteArray("above the minimum"));
}

TEST_F(TraceTest, FindOrCreateFilterReturnsTheRegisteredOne)
{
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
    Trace::removeFilter(sink);
    Trace::warning("not in the file");
    EXPECT_TRUE(sink->setTraceFile(QString()));

    QFile file(dir.filePath("trace.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest
    EXPECT_TRUE(lines[0].endsWith(" W [" + QByteArray::number(quint64(capture->messages()[0].threadId))
                                  + "] Server::start # first"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("> second"));
    EXPECT_TRUE(lines[1].contains(" E "));
    EXPECT_TRUE(lines[1].contains("<RestapiGC>"));
    EXPECT_FALSE(sink->setTraceFile(dir.filePath("no/such/dir/trace.log")));
}

TEST_F(TraceTest, ConcurrentMessagesAllArriveWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                Trace::info("thread %d message %d", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(capture->messages().size(), 1000u);
    for (const auto& m : capture->messages())
        ASSERT_TRUE(m.text.startsWith("thread ")) << m.text.toStdString();
}

} // namespace
