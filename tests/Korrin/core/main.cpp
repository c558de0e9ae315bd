#include <QCoreApplication>

#include <gtest/gtest.h>

// Queued work (the after-update queue, main-thread hops) needs a Qt application on the test's main thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
