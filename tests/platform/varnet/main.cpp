#include <QCoreApplication>

#include <gtest/gtest.h>

// The main-thread driver needs a Qt application on the test's main thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
