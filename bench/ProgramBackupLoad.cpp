// The program's `--backup` of a JSON store of 10,000 canvases against `Korrin::ServerBackup` called directly
// in this process, on the same warm files, round by round in turn. Target: the program within 1.10 times
// the direct call. The program and this process run pinned to the same cores (the last two, or
// PROGRAM_CORES as taskset takes it); each figure is the median and the maximum of the rounds, with the load
// average before and after.
//
//   [BREVIA_PROGRAM=other build's program] ProgramBackupLoad [rounds, default 5]

#include "CanvasStoreFiles.h"
#include "ProgramPath.h"

#include "ferrow/Trace.h"
#include "storage/ServerBackup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <vector>

namespace {

constexpr int kDocuments = 10'000;
constexpr int kAssets = 1024;
constexpr int kAssetBytes = 64 << 10;

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// The cores as taskset's list, "6,7" by default on eight cores.
QString cores()
{
    if (qEnvironmentVariableIsSet("PROGRAM_CORES"))
        return qEnvironmentVariable("PROGRAM_CORES");
    const int count = QThread::idealThreadCount();
    return count > 1 ? QStringLiteral("%1,%2").arg(count - 2).arg(count - 1) : QStringLiteral("0");
}

// Pins this process, and the threads it starts from now on, to the cores.
bool pinSelf(const QString& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QString& core : list.split(QLatin1Char(',')))
        CPU_SET(core.toInt(), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

double median(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s median %8.1f ms  max %8.1f ms  (%zu rounds)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString coreList = cores();
    if (!pinSelf(coreList)) {
        std::fprintf(stderr, "cannot pin to cores %s\n", qPrintable(coreList));
        return 1;
    }
    std::printf("cores %s, load average before: %s\n", qPrintable(coreList), loadAverage().constData());

    QTemporaryDir root;
    Korrin::Settings settings = CanvasStoreFiles::write(root.path(), kDocuments, kAssets, kAssetBytes);
    settings.setValue(QStringLiteral("system/log-path"), root.filePath(QStringLiteral("logs")));
    const QString config = root.filePath(QStringLiteral("qv-brevia-server.ini"));
    if (!settings.save(config)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(config));
        return 1;
    }
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Warning);
    std::vector<double> program, direct;

    const QString target = root.filePath(QStringLiteral("backups/round"));
    const QString logs = root.filePath(QStringLiteral("logs"));
    const auto runProgram = [&]() -> bool {
        QDir(target).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        const int code = QProcess::execute(
            QStringLiteral("taskset"),
            {QStringLiteral("-c"), coreList, Bench::programPath(), QStringLiteral("--no-crash-reporter"),
             QStringLiteral("--server-config"), config, QStringLiteral("--backup"), QStringLiteral("--backup-path"), target});
        program.push_back(timer.nsecsElapsed() / 1e6);
        if (code != 0) {
            std::fprintf(stderr, "the program's backup ended with %d; its log is in %s\n", code, qPrintable(logs));
            root.setAutoRemove(false);
        }
        return code == 0;
    };
    const auto runDirect = [&]() -> bool {
        QDir(target).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        try {
            Korrin::ServerBackup(settings, QStringLiteral("qv-brevia"), QStringLiteral("26.4.0"))
                .createBackup(target, Korrin::ServerBackup::BackupFlags(), QString());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the direct backup failed: %s\n", e.what());
            return false;
        }
        direct.push_back(timer.nsecsElapsed() / 1e6);
        return true;
    };
    // The two take turns at going first, so that neither always finds the other's writes still in flight.
    for (int round = 0; round < rounds; ++round) {
        const bool done = round % 2 == 0 ? runProgram() && runDirect() : runDirect() && runProgram();
        if (!done)
            return 1;
    }
    report("--backup of 10,000 canvases, program", program);
    report("ServerBackup::createBackup, direct", direct);
    std::printf("ratio of the medians: %.3f  (target 1.10)\n", median(program) / median(direct));
    std::printf("load average after: %s\n", loadAverage().constData());
    return 0;
}
