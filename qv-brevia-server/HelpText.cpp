/*
 * Builds the program's help as a list of finished lines in two columns. Entries pass through one
 * wrapping routine, which fits words between a fixed column and the terminal's width; a plain
 * paragraph is the same layout with no option and column 0. helpLines() joins the general and user
 * commands with the backup lines handed to it, which arrive already wrapped.
 */
#include "qv-brevia-server/HelpText.h"

#include "server-app/BreviaServer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace Brevia {

namespace {

// BreviaBackup.cpp passes the same two numbers for its own entries; they have to change together
// to keep the columns aligned.
constexpr int kIndentation = 2;
constexpr int kColumn = 34;

int terminalWidth()
{
    // Zero-initialised so that a failed ioctl(), as when output goes to a file, leaves ws_col at
    // 0: 0 - 1 = -1 is then raised to 79. A terminal of 100 columns gives 99, one of 200 gives
    // 110.
    winsize size{};
    ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
    return std::clamp(int(size.ws_col) - 1, 79, 110);
}

void addEntry(QStringList& lines, const QString& option, const QString& description)
{
    lines << wrapHelpText(option, description, kIndentation, kColumn, 0);
}

} // namespace

QStringList wrapHelpText(QString option, QString description, int indentation, int column, int width)
{
    if (width <= 0)
        width = terminalWidth();
    // Leading spaces are taken off the text and added to the column, so continuation lines are
    // indented as well: "  db" at column 34 starts at 36.
    while (description.startsWith(QLatin1Char(' '))) {
        description.remove(0, 1);
        ++column;
    }
    QStringList lines;
    QString line = QString(indentation, QLatin1Char(' ')) + option;
    // At least one space must separate option and description. With indentation 2, "--create-admin
    // <email> [passwd]" takes 33 characters and fits before column 34, while "--change-password
    // <email|id> [passwd]" takes 39 and gets a line to itself. The isEmpty() case serves
    // paragraphs at column 0, which would otherwise begin with a blank line.
    if (line.size() < column || line.isEmpty()) {
        line = line.leftJustified(column, QLatin1Char(' '));
    } else {
        lines << line;
        line = QString(column, QLatin1Char(' '));
    }
    const QStringList words = description.split(QLatin1Char(' '));
    for (const QString& word : words) {
        // A line that is still only padding takes the word without a space and without a width
        // check, so a word too long for the room is put down whole, not split.
        if (line.size() == column) {
            // The size test leaves room for the joining space: at width 79, a line of 70 takes a
            // word of 8 and ends at 79, while a word of 9 would make 80 and wraps.
            line += word;
        } else if (line.size() + word.size() >= width) {
            lines << line;
            line = QString(column, QLatin1Char(' ')) + word;
        } else {
            line += QLatin1Char(' ') + word;
        }
    }
    // Keeps a line that holds nothing but padding out of the result.
    if (line.size() > column)
        lines << line;
    return lines;
}

QStringList wrapHelpText(QString text, int width)
{
    return wrapHelpText(QString(), std::move(text), 0, 0, width);
}

QStringList helpLines(const QString& programName, const QStringList& backupHelp)
{
    QStringList lines;
    lines << QStringLiteral("Usage:") << QString() << QStringLiteral("  %1 [options]").arg(programName) << QString()
          << QStringLiteral("Available options:") << QString();
    addEntry(lines, QStringLiteral("--help"), QStringLiteral("Show this help."));
    addEntry(lines, QStringLiteral("--version"), QStringLiteral("Show version information."));
    addEntry(lines, QStringLiteral("--reload-certs"), QStringLiteral("Reload the server TLS certificates after renewal."));
    addEntry(lines, QStringLiteral("--clear-db"),
             QStringLiteral("Permanently delete everything in the Brevia database, including all canvases, folders and users."));
    // Words are split at spaces only, so the newline stays in the last word and counts as one
    // character towards the width.
    addEntry(lines, QStringLiteral("--server-config <filename>"),
             QStringLiteral("Set the server configuration file. Default: %1\n")
                 .arg(BreviaServer::BreviaServer::defaultConfigFilename()));
    addEntry(lines, QStringLiteral("--no-crash-reporter"),
             QStringLiteral("Disable the built-in crash reporting system and automatic crash dump upload."));
    addEntry(lines, QStringLiteral("--verbose"), QStringLiteral("Print out verbose debug information."));
    addEntry(lines, QStringLiteral("--configure-db"),
             QStringLiteral("Automatically set up the local Postgresql server and configure Brevia DB settings if needed. "
                            "Run as root (with sudo) to make sure the application has access to DB and config."));
    lines << QString() << QStringLiteral("Commands for managing users:") << QString();
    // The two leading spaces become column 2, which indents the whole paragraph; width 0 again
    // means the terminal's.
    lines << wrapHelpText(QStringLiteral("  Some commands have optional [passwd] parameter that allows to specify the new "
                                         "password from the command line. If this parameter is not given, a random "
                                         "password is generated instead. Giving the password from command line is not "
                                         "secure on a shared system."),
                          0);
    lines << QString();
    addEntry(lines, QStringLiteral("--list-users"), QStringLiteral("List all users on the server."));
    addEntry(lines, QStringLiteral("--create-user <email> [passwd]"), QStringLiteral("Create a new user."));
    addEntry(lines, QStringLiteral("--create-admin <email> [passwd]"), QStringLiteral("Create a new admin user."));
    addEntry(lines, QStringLiteral("--delete-user <email|id>"), QStringLiteral("Delete a user."));
    addEntry(lines, QStringLiteral("--change-email <email|id> <new email>"), QStringLiteral("Change a user login / email address."));
    addEntry(lines, QStringLiteral("--change-name <email|id> <name>"), QStringLiteral("Change a user name."));
    addEntry(lines, QStringLiteral("--change-password <email|id> [passwd]"), QStringLiteral("Change a password for an existing user."));
    addEntry(lines, QStringLiteral("--make-admin <email|id>"), QStringLiteral("Make an existing user an admin."));
    addEntry(lines, QStringLiteral("--make-normal-user <email|id>"), QStringLiteral("Make an existing admin a normal user."));
    addEntry(lines, QStringLiteral("--block-user <email|id>"), QStringLiteral("Block an existing user."));
    addEntry(lines, QStringLiteral("--unblock-user <email|id>"), QStringLiteral("Unblock an existing user."));
    lines << QString();
    lines << backupHelp;
    return lines;
}

} // namespace Brevia
