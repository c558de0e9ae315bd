/*
 * Turns SIGTERM and SIGINT into an orderly exit of the Qt event loop. The handler only writes a
 * byte into a pipe; a socket notifier reads it in the loop, where logging and Qt calls are
 * allowed, and requests the exit. setupSignalHandlers() needs the application object, which owns
 * the notifier.
 */
#include "qv-brevia-server/SignalHandlers.h"

#include "ferrow/CrashHandler.h"
#include "ferrow/Trace.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace Brevia {

namespace {

int s_pipe[2] = {-1, -1};
std::optional<int> s_exitCode;
bool s_loopRunning = false;

// Async-signal-safe: one byte into the pipe, errno kept.
void onSignal(int signal, siginfo_t*, void*)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(s_pipe[1], &byte, 1);
    errno = saved;
}

void onSignalByte(int fd)
{
    unsigned char bytes[16];
    // The pipe is non-blocking, so read() fails once it is empty and ends the loop; several
    // pending signals lead to one exit.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    Ferrow::Trace::info("main # Exiting");
    Ferrow::CrashHandler::setAnnotation("quitting", "true");
    requestExit(0);
}

} // namespace

void setupSignalHandlers()
{
    // A write into a socket or pipe whose peer has gone (the relay's splice, a library's write) then
    // fails with EPIPE at its caller instead of ending the process.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        Ferrow::Trace::error("setupSignalHandlers # Failed to ignore SIGPIPE: %s", strerror(errno));
    // A second call keeps the pipe and notifier and only installs the handlers again.
    if (s_pipe[0] < 0) {
        if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            Ferrow::Trace::error("setupSignalHandlers # Failed to create the signal pipe: %s", strerror(errno));
            return;
        }
        auto* notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { onSignalByte(s_pipe[0]); });
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        // SA_RESETHAND restores the default action after the first delivery, so a repeated SIGINT
        // ends a process that hangs while quitting.
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) != 0)
            Ferrow::Trace::error("setupSignalHandlers # Failed to install signal handler for '%s': %s", strsignal(signal),
                                 strerror(errno));
    }
}

void requestExit(int code)
{
    // The first code wins: 1 followed by 0 still exits with 1. Before the loop runs,
    // QCoreApplication::exit() would have no effect, so the code waits for runEventLoop().
    if (!s_exitCode)
        s_exitCode = code;
    if (s_loopRunning)
        QCoreApplication::exit(*s_exitCode);
}

int runEventLoop()
{
    if (s_exitCode)
        return *s_exitCode;
    s_loopRunning = true;
    const int code = QCoreApplication::exec();
    s_loopRunning = false;
    return code;
}

} // namespace Brevia
