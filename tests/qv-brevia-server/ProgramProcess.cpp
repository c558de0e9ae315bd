#include "ProgramProcess.h"

#include "support/WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <iostream>

namespace ProgramTest {

QString programPath()
{
    return QStringLiteral(BREVIA_PROGRAM);
}

int Outcome::count(const QString& text) const
{
    int n = 0;
    for (const QString& line : log)
        if (line.contains(text))
            ++n;
    return n;
}

QStringList logLines(const QByteArray& text)
{
    static const QRegularExpression form(QStringLiteral("^\\S+ ([DIWEF])(?: \\[\\d+\\])? (.*)$"));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = form.match(line);
        if (m.hasMatch())
            lines << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    return lines;
}

QByteArray logFiles(const QString& folder)
{
    QByteArray text;
    if (folder.isEmpty())
        return text;
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

QProcessEnvironment baseEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QV_BREVIA_SERVER_CONFIG"));
    environment.remove(QStringLiteral("TOVRA_DISABLE_CRASH_REPORTER"));
    // The program finds its data files beside itself, as an installed one does.
    environment.remove(QStringLiteral("QV_QUADRELLE_ROOT"));
    return environment;
}

namespace {

Outcome collect(QProcess& process, const QString& logFolder)
{
    Outcome outcome;
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    if (process.exitStatus() == QProcess::NormalExit)
        outcome.exitCode = process.exitCode();
    else
        // A run ended by a signal has the signal's number as its exit code.
        outcome.signal = process.exitCode() > 0 ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    outcome.log = logLines(outcome.err + logFiles(logFolder));
    // The log lines leave out a sanitizer's report, which is what says why a sanitized run failed.
    qsizetype report = -1;
    for (const char* head : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        const qsizetype at = outcome.err.indexOf(head);
        if (at >= 0 && (report < 0 || at < report))
            report = at;
    }
    if (report >= 0) {
        const qsizetype line = outcome.err.lastIndexOf('\n', report) + 1;
        std::cerr << "The program's sanitizer report:\n" << outcome.err.mid(line).toStdString() << std::endl;
    }
    return outcome;
}

} // namespace

Outcome runProgram(const QStringList& arguments, const QProcessEnvironment& environment, const QString& logFolder)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(programPath(), arguments);
    process.waitForStarted();
    return collect(process, logFolder);
}

RunningProgram::RunningProgram(const QStringList& arguments, const QProcessEnvironment& environment,
                               const QString& logFolder)
    : m_process(std::make_unique<QProcess>())
    , m_logFolder(logFolder)
{
    m_process->setProcessEnvironment(environment);
    m_process->start(programPath(), arguments);
    m_process->waitForStarted();
}

RunningProgram::~RunningProgram()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

bool RunningProgram::waitForLog(const QString& text, int timeoutMs)
{
    return TestSupport::waitFor(
        [&] {
            return m_process->state() == QProcess::NotRunning
                || QString::fromUtf8(logFiles(m_logFolder)).contains(text);
        },
        std::chrono::milliseconds(timeoutMs))
        && QString::fromUtf8(logFiles(m_logFolder)).contains(text);
}

void RunningProgram::signal(int signo)
{
    // Never kill(0, ...): that would signal the test's own process group.
    const qint64 pid = m_process->processId();
    if (m_process->state() == QProcess::Running && pid > 0)
        ::kill(pid_t(pid), signo);
}

Outcome RunningProgram::finish()
{
    return collect(*m_process, m_logFolder);
}

std::string RunningProgram::state(int logLines) const
{
    std::string text;
    const qint64 pid = m_process->processId();
    if (m_process->state() != QProcess::Running || pid <= 0) {
        text = "the program is not running\n";
    } else {
        // /proc/<pid>/task/<tid>/stat holds "(name) state"; wchan names the kernel function a blocked thread
        // sleeps in, which tells a thread waiting for work from one stuck on a lock.
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        text = "threads of the program (" + std::to_string(ids.size()) + "):\n";
        for (const QString& id : ids) {
            QFile stat(tasks + QLatin1Char('/') + id + QStringLiteral("/stat"));
            QFile wchan(tasks + QLatin1Char('/') + id + QStringLiteral("/wchan"));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll().trimmed() : QByteArray();
            const int open = line.indexOf('(');
            const int close = line.lastIndexOf(')');
            const QByteArray name = open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QByteArray();
            const QByteArray rest = close >= 0 ? line.mid(close + 2, 1) : QByteArray();
            const QByteArray waits = wchan.open(QIODevice::ReadOnly) ? wchan.readAll() : QByteArray();
            text += "  " + id.toStdString() + " " + name.toStdString() + " " + rest.toStdString() + " "
                    + waits.toStdString() + "\n";
        }
    }
    const QList<QByteArray> lines = logFiles(m_logFolder).split('\n');
    text += "last log lines:\n";
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - logLines); i < lines.size(); ++i)
        text += lines[i].toStdString() + "\n";
    return text;
}

} // namespace ProgramTest
