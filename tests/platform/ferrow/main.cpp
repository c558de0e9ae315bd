#include <QCoreApplication>

#include <gtest/gtest.h>

// QProcess and the socket checks expect a Qt application on the main thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
