#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test program runs with one Qt application on its main thread: queued work, main-thread
// hops, sockets and processes expect it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
