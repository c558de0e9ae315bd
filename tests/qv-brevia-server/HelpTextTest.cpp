// The two-column help layout as a table of entries, and the program's help as printed to a file and to
// terminals of 200 and 60 columns.
#include "ProgramProcess.h"

#include "qv-brevia-server/HelpText.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct WrapCase
{
    const char* name;
    QString option;
    QString description;
    int indentation;
    int column;
    int width;
    QStringList lines;
};

QString spaces(int n)
{
    return QString(n, QLatin1Char(' '));
}

class WrapHelpText : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapHelpText, GivesTheLines)
{
    const WrapCase& c = GetParam();
    EXPECT_EQ(Brevia::wrapHelpText(c.option, c.description, c.indentation, c.column, c.width), c.lines);
}

// 44 characters after the column leave room for words up to column + 44 = 78 < 79.
const QString kSeventyEight = spaces(34) + QString(44, QLatin1Char('x'));

INSTANTIATE_TEST_SUITE_P(
    Entries, WrapHelpText,
    ::testing::Values(
        WrapCase{"ShortEntryOnOneLine", "--help", "Show this help.", 2, 34, 79,
                 {"  --help" + spaces(26) + "Show this help."}},
        WrapCase{"EntryReachingTheColumnStandsAlone", "--change-email <email|id> <new email>",
                 "Change a user login / email address.", 2, 34, 79,
                 {"  --change-email <email|id> <new email>", spaces(34) + "Change a user login / email address."}},
        WrapCase{"EntryEndingJustBeforeTheColumnSharesItsLine", QString(31, QLatin1Char('o')), "d", 2, 34, 79,
                 {"  " + QString(31, QLatin1Char('o')) + " d"}},
        WrapCase{"EntryEndingAtTheColumnStandsAlone", QString(32, QLatin1Char('o')), "d", 2, 34, 79,
                 {"  " + QString(32, QLatin1Char('o')), spaces(34) + "d"}},
        WrapCase{"LeadingSpacesMoveTheColumnForEveryLine", "", "  db and assets", 2, 34, 45,
                 {spaces(36) + "db and", spaces(36) + "assets"}},
        WrapCase{"TrailingLineBreakStaysInTheLastWord", "--server-config <filename>", "Default: /x.ini\n", 2, 34, 79,
                 {"  --server-config <filename>" + spaces(6) + "Default: /x.ini\n"}},
        WrapCase{"ALongWordStandsAloneBeyondTheWidth", "--a", "short " + QString(60, QLatin1Char('w')) + " end", 2, 34, 79,
                 {"  --a" + spaces(29) + "short", spaces(34) + QString(60, QLatin1Char('w')), spaces(34) + "end"}},
        // 34 + 44 = 78, plus the space and one letter is 80: the letter would reach the width with its
        // length alone (78 + 1 = 79), so it wraps; a line of exactly 79 comes from 77 + space + 1.
        WrapCase{"WrapsWhenLengthPlusWordReachesTheWidth", "", QString(44, QLatin1Char('x')) + " y", 0, 34, 79,
                 {kSeventyEight, spaces(34) + "y"}},
        WrapCase{"ALineMayBeExactlyTheWidth", "", QString(43, QLatin1Char('x')) + " y", 0, 34, 79,
                 {spaces(34) + QString(43, QLatin1Char('x')) + " y"}},
        WrapCase{"RunsOfSpacesSurviveInsideALine", "--a", "one  two", 2, 10, 79, {"  --a" + spaces(5) + "one  two"}},
        WrapCase{"EmptyDescriptionGivesOnlyTheEntry", "--a", "", 2, 10, 79, {}},
        WrapCase{"EmptyDescriptionAfterALongEntry", "--abcdefghij", "", 2, 10, 79, {"  --abcdefghij"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WrapHelpTextParagraph, ItsLeadingSpacesIndentEveryLine)
{
    EXPECT_EQ(Brevia::wrapHelpText(QStringLiteral("  one two three"), 10),
              QStringList({QStringLiteral("  one two"), QStringLiteral("  three")}));
    EXPECT_EQ(Brevia::wrapHelpText(QStringLiteral("a b"), 79), QStringList({QStringLiteral("a b")}));
}

// The program's help: every line within the width, except the entry of --change-email that stands alone.
void expectHelpWithin(const QByteArray& text, int width)
{
    const QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
    ASSERT_GT(lines.size(), 40);
    int widest = 0;
    for (const QString& line : lines) {
        EXPECT_LE(line.size(), width) << line.toStdString();
        widest = std::max(widest, int(line.size()));
    }
    // The help's paragraphs are long enough to fill nearly every width.
    EXPECT_GE(widest, width - 12);
}

TEST(ProgramHelp, PrintedToAFileIsWrappedAt79ColumnsAndStartsAsDocumented)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("help.txt"));
    QProcess process;
    process.setStandardOutputFile(path);
    process.start(ProgramTest::programPath(), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    expectHelpWithin(text, 79);
    const QByteArray start = "Usage:\n\n  " + ProgramTest::programPath().toLocal8Bit() +
                             " [options]\n\nAvailable options:\n\n"
                             "  --help                          Show this help.\n"
                             "  --version                       Show version information.\n"
                             "  --reload-certs                  Reload the server TLS certificates after\n"
                             "                                  renewal.\n";
    EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
    EXPECT_TRUE(text.contains("  --change-email <email|id> <new email>\n"
                              "                                  Change a user login / email address.\n"));
    EXPECT_TRUE(text.contains("\n                                  /etc/Quorvex/brevia/qv-brevia-server.ini\n\n  --no-crash-reporter"));
    EXPECT_TRUE(text.contains("\nCommands for creating and restoring backups:\n\n  --backup  "));
    EXPECT_TRUE(text.contains("\n                                    db\n                                    assets\n"));
    EXPECT_TRUE(text.endsWith("Only used with --backup command.\n")) << text.right(200).toStdString();
}

// The help printed to a pseudo-terminal of the given size; the test reads the terminal's other end.
QByteArray helpOnTerminal(unsigned short columns)
{
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return {};
    const QString slaveName = QString::fromLocal8Bit(ttyname(slave));
    QProcess process;
    process.setStandardOutputFile(slaveName);
    process.start(ProgramTest::programPath(), {QStringLiteral("--help")});
    fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray text;
    char buffer[4096];
    // Read while the program writes, so that a full terminal buffer never holds it up.
    auto drain = [&] {
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, int(n));
        }
    };
    for (int turn = 0; turn < 1500 && !process.waitForFinished(20); ++turn)
        drain();
    drain();
    close(slave);
    close(master);
    // The terminal turns each line feed into a carriage return and a line feed.
    text.replace("\r\n", "\n");
    return text;
}

TEST(ProgramHelp, OnATerminalFollowsItsWidthWithin79And110)
{
    const QByteArray wide = helpOnTerminal(200);
    expectHelpWithin(wide, 110);
    EXPECT_TRUE(wide.contains("  --reload-certs                  Reload the server TLS certificates after renewal.\n"));
    const QByteArray narrow = helpOnTerminal(60);
    expectHelpWithin(narrow, 79);
    EXPECT_TRUE(narrow.contains("Reload the server TLS certificates after\n"));
}

} // namespace
