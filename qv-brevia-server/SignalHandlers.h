#pragma once

namespace Brevia {

// SIGTERM and SIGINT end the Qt event loop with code 0, each once: the handler is reset on delivery,
// so a second signal of the same kind ends the process by the default action. The handler only
// writes to a pipe; the main thread logs "Exiting", sets the crash annotation and ends the loop.
// SIGPIPE is ignored for the whole process, so that no write to a broken link ends it.
// Call once, on the main thread, after the QCoreApplication exists.
void setupSignalHandlers();

// Ends the main event loop with the code, or, when it does not run yet, makes runEventLoop return it
// at once. The first request's code wins. Main thread.
void requestExit(int code);
// Runs the Qt event loop unless an exit was requested before; returns the code that ended it.
int runEventLoop();

} // namespace Brevia
