#pragma once

// The Qt start-up the channel fuzz targets share: one application object for the whole run, made on
// first use, so that timers, posted events and main-thread executors work as in the server.

#include <QCoreApplication>

namespace FuzzApplication {

inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "brevia-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace FuzzApplication
