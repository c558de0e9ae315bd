#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace ProgramTest {

// The built program's path.
QString programPath();

// What a finished run of the program left: its exit code (-1 when a signal ended it, which then sets
// signal to the signal's number), standard output, and its log lines (standard error and the log files of the folder)
// without their times.
struct Outcome
{
    int exitCode = -1;
    int signal = 0;
    QByteArray out;
    // Standard error as written, continuation lines of multi-line messages included.
    QByteArray err;
    QStringList log;
    // The log lines containing the text.
    int count(const QString& text) const;
    QString logText() const { return log.join(QLatin1Char('\n')); }
};

// The log lines of trace output: "<time> <severity letter> text" becomes "<letter> text".
QStringList logLines(const QByteArray& text);
// Every log file below the folder, read in name order.
QByteArray logFiles(const QString& folder);

// The program started with the arguments and environment; runs until it ends, at most 60 s.
Outcome runProgram(const QStringList& arguments, const QProcessEnvironment& environment, const QString& logFolder = {});

// The test's environment, without the variables that choose a configuration or switch off crash
// reporting, so that each case sets its own.
QProcessEnvironment baseEnvironment();

// A running program: started, then stopped by a signal from the test.
class RunningProgram
{
public:
    RunningProgram(const QStringList& arguments, const QProcessEnvironment& environment, const QString& logFolder);
    ~RunningProgram();

    // Waits until the log folder's files contain the text; false after the time-out or when the program ended.
    bool waitForLog(const QString& text, int timeoutMs = 30000);
    void signal(int signo);
    // Waits for the end, at most 60 s.
    Outcome finish();
    qint64 pid() const { return m_process->processId(); }
    // What the program is doing now, for a failure's message: each thread's name, state and what it
    // waits in, then the last lines of its log files.
    std::string state(int logLines = 60) const;
    QProcess& process() { return *m_process; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_logFolder;
};

} // namespace ProgramTest
