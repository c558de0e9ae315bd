#include <QCoreApplication>

#include <gtest/gtest.h>

// Under ThreadSanitizer: Qt and GLib are not instrumented, so their own locking is invisible and
// their event-loop wake-ups would read as races; only this project's code is checked.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
