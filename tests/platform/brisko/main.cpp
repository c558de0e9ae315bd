#include <QCoreApplication>

#include <gtest/gtest.h>

// One Qt application on the test's main thread, as the attribute types and the registry expect.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
