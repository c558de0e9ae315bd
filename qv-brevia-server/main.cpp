// The program qv-brevia-server: reads the command line, runs one maintenance command or runs the
// server until SIGTERM, SIGINT or a failure ends it, and turns the outcome into the exit code.
#include "qv-brevia-server/ConfigTemplate.h"
#include "qv-brevia-server/ConfigureDb.h"
#include "qv-brevia-server/HelpText.h"
#include "qv-brevia-server/ProgramOptions.h"
#include "qv-brevia-server/SignalHandlers.h"
#include "qv-brevia-server/UserCommands.h"

#include "server-app/BreviaServer.h"

#include "config/Settings.h"

#include "ferrow/BramwellVersion.h"
#include "ferrow/CrashHandler.h"
#include "ferrow/MemChecker.h"
#include "ferrow/Trace.h"
#include "ostrel/CmdParser.h"
#include "palmyre/BramwellRoot.h"
#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <openssl/crypto.h>
#include <optional>
#include <set>

#if defined(BREVIA_JEMALLOC)
#include <jemalloc/jemalloc.h>

// jemalloc's settings, read at its start: its background thread hands pages freed for five seconds back to
// the system at once (no lazily freed stage, which would still count as resident), so that memory freed
// after a burst (a dropped reader's queue, closed links) does not stay with the program. Threads keep no
// cache of freed blocks: a thread that goes quiet after a burst never clears its cache, and the blocks
// cached there keep whole pages resident. The main thread, which serves the clients, gets its cache back.
const char* malloc_conf = "background_thread:true,dirty_decay_ms:5000,muzzy_decay_ms:0,tcache:false";
#endif

namespace {

using Brevia::ProgramOptions;

const QString kProgramName = QStringLiteral("qv-brevia-server");

bool given(const Ostrel::AttributeT<QString>& option)
{
    return !option.value().isEmpty();
}

// Runs a command; any exception is logged with its text and gives the exit code 1.
int guarded(const std::function<int()>& command)
{
    try {
        return command();
    } catch (const std::exception& e) {
        Ferrow::Trace::error("main # %s", e.what());
    } catch (...) {
        Ferrow::Trace::error("main # Unknown error");
    }
    return 1;
}

void printLines(const QStringList& lines)
{
    const QByteArray text = lines.join(QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(nullptr);
}

// The verbosity options; the log set-up of a command replaces the filters, so they are applied again
// after it, without logging twice.
void applyVerbosity(const ProgramOptions& options, bool announce)
{
    auto severity = Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>();
    if (options.verbose.value()) {
        if (announce)
            Ferrow::Trace::info("main # Enabling verbose output");
        severity->setMinimumSeverityLevel(Ferrow::Trace::Debug);
    } else if (given(options.verboseModules)) {
        const QStringList parts = options.verboseModules.value().split(QLatin1Char(','), Qt::SkipEmptyParts);
        std::set<QByteArray> modules;
        for (const QString& part : parts)
            modules.insert(part.toUtf8());
        severity->setVerboseModules(modules);
        if (announce)
            Ferrow::Trace::info("main # Verbose debug output enabled for modules: %s",
                                parts.join(QStringLiteral(", ")).toUtf8().constData());
    }
    if (options.printThreadId.value())
        Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::StdFilter>()->setPrintThreadId(true);
}

// The leftover check: takes the second argument where the command has one; false (after printing or
// logging why) when words are left that no option takes.
bool takeSecondArgument(const ProgramOptions& options, const QStringList& leftovers, QString& second)
{
    int first = 0;
    if (given(options.changeEmail) || given(options.changeName)) {
        if (leftovers.isEmpty()) {
            Ferrow::Trace::error("main # Missing an argument\n");
            return false;
        }
        second = leftovers.front();
        first = 1;
    } else if (given(options.createUser) || given(options.createAdmin) || given(options.changePassword)) {
        if (!leftovers.isEmpty()) {
            second = leftovers.front();
            first = 1;
        }
    }
    for (int i = first; i < leftovers.size(); ++i)
        std::printf("Invalid command line option: '%s'\n", leftovers[i].toLocal8Bit().constData());
    std::fflush(stdout);
    return first >= leftovers.size();
}

// The commands that act on a running server; -1 when none of them is given.
int runServerCommand(const ProgramOptions& o, const QString& path, const QString& second)
{
    std::function<void()> command;
    if (o.reloadCerts.value())
        command = [&] { Brevia::reloadCerts(path); };
    else if (o.listUsers.value())
        command = [&] { Brevia::listUsers(path); };
    else if (given(o.createUser))
        command = [&] { Brevia::createUser(path, o.createUser.value(), second, false); };
    else if (given(o.createAdmin))
        command = [&] { Brevia::createUser(path, o.createAdmin.value(), second, true); };
    else if (given(o.deleteUser))
        command = [&] { Brevia::deleteUser(path, o.deleteUser.value()); };
    else if (given(o.changeEmail))
        command = [&] { Brevia::changeUserEmail(path, o.changeEmail.value(), second); };
    else if (given(o.changeName))
        command = [&] { Brevia::changeUserName(path, o.changeName.value(), second); };
    else if (given(o.changePassword))
        command = [&] { Brevia::changeUserPassword(path, o.changePassword.value(), second); };
    else if (given(o.makeAdmin))
        command = [&] { Brevia::toggleAdmin(path, o.makeAdmin.value(), true); };
    else if (given(o.makeNormalUser))
        command = [&] { Brevia::toggleAdmin(path, o.makeNormalUser.value(), false); };
    else if (given(o.blockUser))
        command = [&] { Brevia::toggleBlock(path, o.blockUser.value(), true); };
    else if (given(o.unblockUser))
        command = [&] { Brevia::toggleBlock(path, o.unblockUser.value(), false); };
    else
        return -1;
    return guarded([&] {
        command();
        return 0;
    });
}

// Backup or restore: logging to the file and the console, the settings as the path names them. A backup
// while a server runs on the same configuration has it write its documents first.
int runBackupCommand(const ProgramOptions& o, const QFileInfo& config, bool restore, bool serverRunning)
{
    return guarded([&] {
        BreviaServer::BreviaServer::initLogging(config, kProgramName, true);
        applyVerbosity(o, false);
        const QString path = o.serverConfig.value();
        Ferrow::Trace::info("main # Loading configuration from \"%s\"", path.toUtf8().constData());
        const std::optional<Korrin::Settings> settings = Korrin::Settings::load(path);
        if (!settings) {
            Ferrow::Trace::error("main # Failed to parse %s", path.toUtf8().constData());
            return 1;
        }
        if (restore)
            return o.backup.restoreBackup(*settings, QString());
        return o.backup.createBackup(*settings, QString(), serverRunning ? config.absoluteFilePath() : QString());
    });
}

// The server from init to stop; the exit code of the run.
int runServer(BreviaServer::BreviaServer& server, const ProgramOptions& o, const QFileInfo& config)
{
    BreviaServer::BreviaServer::initLogging(config, kProgramName, false);
    applyVerbosity(o, false);
    using Core = BreviaServer::BreviaServerCore;
    QObject::connect(&server, &Core::databaseConnectionFailure, &server, [] { Brevia::requestExit(100); });
    QObject::connect(&server, &Core::httpFrontendFailure, &server, [] { Brevia::requestExit(100); });
    QObject::connect(&server, &Core::reverseProxyFailure, &server, [] { Brevia::requestExit(100); });
    QObject::connect(&server, &Core::reverseProxyConfigurationError, &server, [] { Brevia::requestExit(1); });
    if (!server.init())
        return 1;
    if (o.clearDb.value()) {
        return guarded([&] {
            server.clearDb();
            return 0;
        });
    }
    if (!server.start())
        return 1;
    const int code = Brevia::runEventLoop();
    const bool stored = server.stop();
    Varnet::mainThread()->shutdown();
    // A stop that could not store every accepted change ends the run as a storage failure.
    return stored || code != 0 ? code : 100;
}

int run(int argc, char** argv)
{
    ProgramOptions options;
    const QStringList leftovers = Ostrel::CmdParser::parse(argc, argv, options.node);
    QString second;
    if (!takeSecondArgument(options, leftovers, second))
        return 1;

    if (options.help.value()) {
        printLines(Brevia::helpLines(QString::fromLocal8Bit(argv[0]), options.backup.help()));
        return 0;
    }
    if (options.version.value()) {
        std::printf("QV Brevia quadrelle server %s [%s]\n", BreviaServer::BreviaServer::breviaVersion().constData(),
                    BreviaServer::BreviaServer::breviaGitHash().constData());
        std::printf("%s\n", Ferrow::bramwellVersionString().constData());
        std::fflush(nullptr);
        return 0;
    }
    applyVerbosity(options, true);
    if (!options.backup.validate())
        return 1;
    if (options.crashReporter.value()) {
        Ferrow::CrashHandler::init(kProgramName, options.minidumpUploadUrl.value(), options.minidumpPath.value());
        Ferrow::CrashHandler::setAnnotation("qv-brevia-version", BreviaServer::BreviaServer::versionString());
    }
    Brevia::setupSignalHandlers();

    if (!given(options.serverConfig))
        options.serverConfig.setValue(QProcessEnvironment::systemEnvironment().value(QStringLiteral("QV_BREVIA_SERVER_CONFIG")));
    if (!given(options.serverConfig))
        options.serverConfig.setValue(BreviaServer::BreviaServer::defaultConfigFilename());
    const QFileInfo config(options.serverConfig.value());
    const QString path = config.absoluteFilePath();

    const int commandCode = runServerCommand(options, path, second);
    if (commandCode >= 0)
        return commandCode;
    auto server = std::make_unique<BreviaServer::BreviaServer>(config);
    if (options.backup.backupRequested())
        return runBackupCommand(options, config, false, !server->isLocked());
    if (!server->isLocked()) {
        Ferrow::Trace::error("main # QV Brevia quadrelle server is already running");
        return 1;
    }
    if (options.backup.restoreRequested())
        return runBackupCommand(options, config, true, false);
    if (options.configureDb.value()) {
        return guarded([&] {
            if (!QFileInfo::exists(path))
                Brevia::createConfigFromTemplate(path);
            Brevia::configureDb(path);
            return 0;
        });
    }
    const int code = guarded([&] { return runServer(*server, options, config); });
    server.reset();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // The reverse proxy's network threads live as long as the process and may still be inside a TLS
    // handshake when main returns; OpenSSL's exit-time clean-up would free the locks they use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const std::shared_ptr<Ferrow::MemChecker> memChecker = Ferrow::MemChecker::instance();
    Palmyre::bramwellRoot();
    Ferrow::Trace::initialize(7);
    qputenv("QT_LOGGING_RULES", "qt.network.ssl.warning=false");
    QCoreApplication application(argc, argv);
#if defined(BREVIA_JEMALLOC)
    // The main thread's cache of freed blocks, emptied every ten seconds so that what it holds after a burst
    // goes back with the rest.
    bool cache = true;
    mallctl("thread.tcache.enabled", nullptr, nullptr, &cache, sizeof(cache));
    QTimer cacheFlush;
    QObject::connect(&cacheFlush, &QTimer::timeout,
                     [] { mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0); });
    cacheFlush.start(10000);
#endif
    return run(argc, argv);
}
