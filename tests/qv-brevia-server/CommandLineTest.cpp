// The program's command line as one table: arguments, environment and files present give an exit code,
// an exact standard output and log lines that must (and must not) appear. Nothing here starts a server.
#include "ProgramFixture.h"

#include "server-app/BreviaServer.h"

#include "ferrow/BramwellVersion.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using ProgramTest::DataFolder;

// The configuration file written before the run: none at all, the data folder's default settings,
// those settings with an empty backup root, or text that cannot be parsed.
enum class Config { None, Json, JsonWithoutBackupRoot, Unparsable };
// Where the platform libraries seem to be installed: the build tree, or a copy of Ferrow's library in a
// folder whose installation directory has no template, one in "Examples" or one in "Documentation/examples".
enum class Install { BuildTree, NoTemplate, Examples, Documentation };

// One row of the table. The last three members have defaults, so a row gives them only when it
// differs, but in this order: to set outIsPrefix, a row also has to give notLogged and install, as
// HelpWinsOverVersion does. Texts may hold the placeholders that expand replaces.
struct Case
{
    // Becomes part of the test's name, so it has to be unique in the table and free of spaces and
    // hyphens.
    const char* name;
    QStringList arguments;
    // Values are expanded, names are not. An empty value means present but empty, which the choice
    // of the configuration file treats as absent and the crash reporter's switch as set.
    std::map<QString, QString> environment;
    Config config;
    // Whether another server object holds the lock of the same configuration file during the run.
    bool locked;
    int exitCode;
    // Compared whole with standard output, so an empty text demands that nothing is printed there,
    // unless outIsPrefix is set.
    QString out;
    // Parts of log lines; each has to occur at least once, in no checked order.
    QStringList logged;
    // Traces of steps that must not have run. RestoreRefusedWhileLocked, for example, lists "Could
    // not restore" to show that the program stopped at the lock and never tried the missing
    // backup.
    QStringList notLogged = {};
    Install install = Install::BuildTree;
    bool outIsPrefix = false;
};

// Names a file that is not there before the run, so provisioning has to create it from the
// template. The placeholder stays in the text because the data folder is known only inside a test.
const QString kOtherConfig = QStringLiteral("{data}/etc/new.ini");
// The commands on a running server fail at once here: without a configuration file it cannot be read,
// and with one no server listens at its public port (0 in these configurations). Which of them runs when
// two are given is checked against a running server.
const QString kNoConfig = QStringLiteral("E main # Failed to parse /");
const QString kNoServer = QStringLiteral("E main # Failed to connect to the Brevia Haven server at http://127.0.0.1:0");

// Works on arguments, environment values and expected texts alike, so both sides of a comparison
// name the same folder: {data}/b becomes b below this test's own data folder. It takes the text by
// value and changes the copy, which leaves the shared table row as it was.
QString expand(QString text, const DataFolder& data)
{
    text.replace(QStringLiteral("{config}"), data.configPath());
    text.replace(QStringLiteral("{data}"), data.path());
    // Asks the linked code for its versions, so the row need not change with them. The three
    // values go into one arg call, which replaces all markers at once; a percent sign inside a
    // value is therefore not taken for a marker.
    text.replace(QStringLiteral("{version}"),
                 QStringLiteral("QV Brevia quadrelle server %1 [%2]\n%3\n")
                     .arg(QString::fromLatin1(BreviaServer::BreviaServer::breviaVersion()),
                          QString::fromLatin1(BreviaServer::BreviaServer::breviaGitHash()),
                          QString::fromUtf8(Ferrow::bramwellVersionString())));
    return text;
}

// googletest builds a new fixture for each row, so each run has its own data folder and rows do
// not meet in its files.
class ProgramCommandLine : public ::testing::TestWithParam<Case> {
protected:
    // A copy of Ferrow's library below the data folder, so that the program takes that folder's parent
    // for its installation directory; the environment then names the copy's folder first.
    QString prepareInstallation(Install install)
    {
        const QString lib = m_data.file(QStringLiteral("install/lib"));
        // QFile::copy creates no folders, so the path has to exist first.
        QDir().mkpath(lib);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the folder.
        EXPECT_TRUE(QFile::copy(QStringLiteral(BREVIA_FERROW_LIBRARY), lib + QStringLiteral("/libFerrow.so")));
        const QString source = QStringLiteral(BREVIA_SOURCE_DIR) + QStringLiteral("/data/examples/qv-brevia-server.ini.example");
        // Stays empty for NoTemplate, and then only the library is copied.
        QString target;
        if (install == Install::Examples)
            target = m_data.file(QStringLiteral("install/Examples/qv-brevia-server.ini.example"));
        if (install == Install::Documentation)
            target = m_data.file(QStringLiteral("install/Documentation/examples/qv-brevia-server.ini.example"));
        if (!target.isEmpty()) {
            QDir().mkpath(QFileInfo(target).absolutePath());
            EXPECT_TRUE(QFile::copy(source, target));
        }
        return lib;
    }

    DataFolder m_data;
};

// Prepares files and lock, builds the environment, runs the program once and then checks exit
// code, output, log and, for the template rows, the created file. The configuration is written
// before the lock is taken, and the lock is taken before the run. The checks of exit code, output
// and expected log lines are not fatal, so one failing run shows all its differences there.
TEST_P(ProgramCommandLine, ExitCodeOutputAndLog)
{
    const Case& c = GetParam();
    switch (c.config) {
    case Config::None:
        break;
    case Config::Json:
        ASSERT_TRUE(m_data.writeConfig());
        break;
    case Config::JsonWithoutBackupRoot: {
        // An empty root makes --backup without a path end with exit code 0 and nothing done, so
        // rows can check the choice of configuration and the lock without making a real backup.
        Korrin::Settings s = m_data.settings();
        s.setBackupRoot(QString());
        ASSERT_TRUE(m_data.writeConfig(s));
        break;
    }
    case Config::Unparsable:
        ASSERT_TRUE(DataFolder::writeFile(m_data.configPath(), "[system\nthis is no setting\n"));
        break;
    }
    // Another server of the same configuration file holds the lock.
    std::optional<BreviaServer::BreviaServer> other;
    if (c.locked) {
        // Building the object takes the lock; the server is not started. It lives until the end of
        // the test body, so the lock is held during the whole run below. That is also why
        // UserCommandRunsWhileLocked gets past the lock and still finds nobody to connect to.
        other.emplace(QFileInfo(m_data.configPath()));
        // Without the lock, the refusal rows would go on to restore, provision or clear.
        ASSERT_TRUE(other->isLocked());
    }

    QProcessEnvironment environment = ProgramTest::baseEnvironment();
    // No database server listens here, so provisioning fails at its connection and changes nothing.
    environment.insert(QStringLiteral("PGHOST"), m_data.file(QStringLiteral("no-database-server")));
    // Comes after PGHOST, so a row could replace that value too: insert overwrites an earlier
    // entry of the same name.
    for (const auto& [key, value] : c.environment)
        environment.insert(key, expand(value, m_data));
    // Set last, so it wins over a value from the row. BuildTree rows keep the search path they
    // already have.
    if (c.install != Install::BuildTree)
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), prepareInstallation(c.install));
    QStringList arguments;
    for (const QString& argument : c.arguments)
        arguments << expand(argument, m_data);

    const ProgramTest::Outcome outcome = ProgramTest::runProgram(arguments, environment, m_data.logFolder());

    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.logText().toStdString();
    // An exact match also shows that log lines stay off standard output: many rows log a line and
    // expect an empty output.
    const QString out = QString::fromLocal8Bit(outcome.out);
    if (c.outIsPrefix)
        EXPECT_TRUE(out.startsWith(expand(c.out, m_data))) << out.toStdString();
    else
        EXPECT_EQ(out, expand(c.out, m_data));
    for (const QString& line : c.logged)
        // Backup and restore log to the console and the file alike, so a line may come twice.
        EXPECT_GE(outcome.count(expand(line, m_data)), 1) << line.toStdString() << "\n" << outcome.logText().toStdString();
    // Both template rows end with exit code 1, because no database can be reached, yet the file
    // has to be there with its keys: it is written before the connection is tried.
    if (c.install == Install::Examples || c.install == Install::Documentation) {
        // The template became the file, and provisioning filled in its database keys.
        QFile created(expand(kOtherConfig, m_data));
        ASSERT_TRUE(created.open(QIODevice::ReadOnly));
        const QByteArray text = created.readAll();
        EXPECT_TRUE(text.contains("databasename=qv_brevia"));
    } else if (c.install == Install::NoTemplate && c.config == Config::None) {
        // Without a template, provisioning must not leave a new file behind. The test for
        // Config::None keeps out ProvisioningKeepsAnExistingFile, which shares NoTemplate but
        // starts from a written configuration.
        EXPECT_FALSE(QFileInfo::exists(expand(kOtherConfig, m_data)));
    }
    // Catches a step that ran although it should not have, which the exit code alone cannot show,
    // as many different failures give the same 1.
    for (const QString& text : c.notLogged)
        EXPECT_EQ(outcome.count(expand(text, m_data)), 0) << text.toStdString() << "\n" << outcome.logText().toStdString();
}

// Many rows fail on purpose, and the logged line tells how far the program came. Where two options
// compete, the row gives both and expects the trace of one: UserCommandBeforeBackup wants
// kNoConfig from the user command and no "Loading configuration" from the backup.
// ModuleListDropsEmptyParts shows the list rule: ",a,,b,a" becomes "a, b, a", so empty parts go
// but repeats and order stay. A new row belongs beside those of its group, and the lambda at the
// end takes the test's name from it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCommandLine,
    ::testing::Values(
        // The leftover check, before anything else.
        Case{"HelpWithOneMoreWord", {"--help", "extra"}, {}, Config::None, false, 1,
             "Invalid command line option: 'extra'\n", {}, {"Usage"}},
        Case{"CreateUserWithPasswordAndTwoMoreWords", {"--create-user", "a@example.com", "secret", "x", "y"}, {},
             Config::None, false, 1, "Invalid command line option: 'x'\nInvalid command line option: 'y'\n", {},
             {"REST API"}},
        Case{"ChangeEmailWithoutTheNewAddress", {"--change-email", "a@example.com"}, {}, Config::None, false, 1, "",
             {"E main # Missing an argument"}, {"REST API"}},
        Case{"ChangeNameTakesTheNewName", {"--change-name", "a@example.com", "New Name"}, {}, Config::None, false, 1,
             "", {kNoConfig}},
        Case{"CreateUserWithoutPassword", {"--create-user", "a@example.com"}, {}, Config::None, false, 1, "",
             {kNoConfig}},
        Case{"UnknownOption", {"--frobnicate", "--list-users"}, {}, Config::None, false, 1,
             "Invalid command line option: '--frobnicate'\n", {}, {"REST API"}},
        Case{"EmptyUserOptionCountsAsAbsent", {"--create-user", "", "--delete-user", "7"}, {}, Config::None, false, 1,
             "", {kNoConfig}},
        // Help and version.
        Case{"HelpWinsOverVersion", {"--version", "--help"}, {}, Config::None, false, 0, "Usage:\n\n", {}, {},
             Install::BuildTree, true},
        Case{"Version", {"--version"}, {}, Config::None, false, 0, "{version}", {}, {"main #"}},
        // Logging options.
        Case{"VerboseIgnoresTheModuleList", {"--verbose", "--verbose-modules", "a,b", "--list-users"}, {},
             Config::None, false, 1, "", {"I main # Enabling verbose output"}, {"Verbose debug output enabled"}},
        Case{"ModuleListDropsEmptyParts", {"--verbose-modules", ",a,,b,a", "--list-users"}, {}, Config::None, false, 1,
             "", {"I main # Verbose debug output enabled for modules: a, b, a"}},
        // The backup options' checks, before any command.
        Case{"BackupAndRestoreTogether", {"--backup", "--restore", "--backup-path", "{data}/b", "--list-users"}, {},
             Config::Json, false, 1, "", {"E BreviaBackup::validate # Either specify --backup or --restore, not both"},
             {"REST API"}},
        Case{"UnknownSkipToken", {"--backup", "--backup-skip", "db,files,files"}, {}, Config::Json, false, 1, "",
             {"E BreviaBackup::validate # Invalid --backup-skip parameter files"}, {"Loading configuration"}},
        Case{"RestoreWithoutPath", {"--restore"}, {}, Config::Json, false, 1, "",
             {"E BreviaBackup::validate # You need to specify --backup-path with --restore"}},
        Case{"RestoreWithSkipList", {"--restore", "--backup-path", "{data}/b", "--backup-skip", "db"}, {}, Config::Json,
             false, 1, "", {"E BreviaBackup::validate # --backup-skip is not supported with --restore"}},
        Case{"RestoreWithDeleteFirst", {"--restore", "--backup-path", "{data}/b", "--backup-delete"}, {}, Config::Json,
             false, 1, "", {"E BreviaBackup::validate # --backup-delete is not supported with --restore"}},
        Case{"BackupOptionsWithoutACommandPass", {"--backup-delete", "--backup-skip", "db,assets", "--list-users"}, {},
             Config::None, false, 1, "", {kNoConfig}},
        Case{"BackupWithNoPathAndNoRoot", {"--server-config", "{config}", "--backup"}, {}, Config::JsonWithoutBackupRoot,
             false, 0, "",
             {"I main # Loading configuration from \"{config}\"",
              "I BreviaBackup::createBackup # No backup path given, and backup/root is empty in the server config file, "
              "nothing to do"}},
        Case{"BackupOfAnUnparsableConfiguration", {"--server-config", "{config}", "--backup"}, {}, Config::Unparsable,
             false, 1, "", {"E main # Failed to parse {config}"}},
        // The configuration file's choice.
        Case{"EmptyVariableMeansTheDefaultPath", {"--backup"}, {{"QV_BREVIA_SERVER_CONFIG", ""}}, Config::None, false, 1,
             "", {"I main # Loading configuration from \"/etc/Quorvex/brevia/qv-brevia-server.ini\""}},
        Case{"VariableNamesTheConfiguration", {"--backup"}, {{"QV_BREVIA_SERVER_CONFIG", "{config}"}},
             Config::JsonWithoutBackupRoot, false, 0, "", {"I main # Loading configuration from \"{config}\""}},
        Case{"OptionWinsOverTheVariable", {"--server-config", "{config}", "--backup"},
             {{"QV_BREVIA_SERVER_CONFIG", "{data}/other.ini"}}, Config::JsonWithoutBackupRoot, false, 0, "",
             {"I main # Loading configuration from \"{config}\""}},
        Case{"EmptyOptionCountsAsNotGiven", {"--server-config", "", "--backup"}, {{"QV_BREVIA_SERVER_CONFIG", "{config}"}},
             Config::JsonWithoutBackupRoot, false, 0, "", {"I main # Loading configuration from \"{config}\""}},
        // The crash reporter.
        Case{"CrashReporterOnByDefault", {"--list-users"}, {}, Config::None, false, 1, "",
             {"I CrashHandler::init # Crash reporting for qv-brevia-server"}},
        Case{"CrashReporterOffWhenTheVariableIsPresentEvenEmpty", {"--list-users"}, {{"TOVRA_DISABLE_CRASH_REPORTER", ""}},
             Config::None, false, 1, "", {}, {"CrashHandler"}},
        Case{"CrashReporterFlagWinsOverTheVariable", {"--crash-reporter", "--list-users"},
             {{"TOVRA_DISABLE_CRASH_REPORTER", ""}}, Config::None, false, 1, "",
             {"I CrashHandler::init # Crash reporting for qv-brevia-server"}},
        Case{"NoCrashReporter", {"--no-crash-reporter", "--list-users"}, {}, Config::None, false, 1, "", {},
             {"CrashHandler"}},
        // Two commands at once: only the first in the dispatch order runs.
        Case{"ListUsersBeforeCreateUser", {"--create-user", "a@example.com", "--list-users"}, {}, Config::None, false, 1,
             "", {kNoConfig}},
        Case{"UserCommandBeforeBackup", {"--backup", "--block-user", "a@example.com"}, {}, Config::Json, false, 1, "",
             {kNoConfig}, {"Loading configuration"}},
        Case{"RestoreBeforeProvisioning",
             {"--server-config", "{config}", "--configure-db", "--restore", "--backup-path", "{data}/missing"}, {},
             Config::Json, false, 1, "", {"Could not restore backup from {data}/missing: "},
             {"Configuring database settings"}},
        Case{"ProvisioningBeforeClearing", {"--server-config", "{config}", "--clear-db", "--configure-db"}, {},
             Config::Json, false, 1, "",
             {"I configureDb # Configuring database settings in {config}", "E main # Failed to open the database: "},
             {"Deleting all quadrelle content", "Created a new template"}},
        // The single-instance lock: commands that change the data wait for no running server.
        Case{"RestoreRefusedWhileLocked", {"--server-config", "{config}", "--restore", "--backup-path", "{data}/b"}, {},
             Config::Json, true, 1, "", {"E main # QV Brevia quadrelle server is already running"},
             {"Could not restore"}},
        Case{"ProvisioningRefusedWhileLocked", {"--server-config", "{config}", "--configure-db"}, {}, Config::Json,
             true, 1, "", {"E main # QV Brevia quadrelle server is already running"}, {"configureDb"}},
        Case{"ClearingRefusedWhileLocked", {"--server-config", "{config}", "--clear-db"}, {}, Config::Json, true, 1, "",
             {"E main # QV Brevia quadrelle server is already running"}, {"Deleting all quadrelle content"}},
        Case{"UserCommandRunsWhileLocked", {"--server-config", "{config}", "--list-users"}, {}, Config::Json, true, 1,
             "", {kNoServer}, {"already running"}},
        Case{"BackupRunsWhileLocked", {"--server-config", "{config}", "--backup"}, {}, Config::JsonWithoutBackupRoot,
             true, 0, "", {"nothing to do"}, {"already running"}},
        // Clearing ends before the listeners start.
        Case{"ClearDbEndsWithoutListening", {"--server-config", "{config}", "--clear-db"}, {}, Config::Json, false, 0,
             "", {"Deleting all quadrelle content...", "Done"}, {"BreviaServerCore::start entered", "Exiting"}},
        // The template of a new configuration file.
        Case{"ProvisioningWithoutTemplate", {"--server-config", kOtherConfig, "--configure-db"}, {}, Config::None, false,
             1, "", {"E main # Failed to find qv-brevia-server.ini.example"}, {"configureDb #"}, Install::NoTemplate},
        Case{"ProvisioningCopiesTheInstalledExample", {"--server-config", kOtherConfig, "--configure-db"}, {},
             Config::None, false, 1, "",
             {"I createConfigFromTemplate # Created a new template config file " + kOtherConfig,
              "I configureDb # Configuring database settings in " + kOtherConfig,
              "E main # Failed to open the database: "},
             {}, Install::Examples},
        Case{"ProvisioningFallsBackToTheDocumentationExample", {"--server-config", kOtherConfig, "--configure-db"}, {},
             Config::None, false, 1, "", {"Created a new template config file " + kOtherConfig}, {}, Install::Documentation},
        Case{"ProvisioningKeepsAnExistingFile", {"--server-config", "{config}", "--configure-db"}, {}, Config::Json,
             false, 1, "", {"I configureDb # Configuring database settings in {config}"}, {"Created a new template"},
             Install::NoTemplate}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
