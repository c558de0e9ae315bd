#include "core/QuadrelleRoot.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The migration files are read from the checkout's data folder through the "quadrelle" search path.
int main(int argc, char** argv)
{
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    QCoreApplication app(argc, argv);
    Korrin::setupQuadrelleSearchPath();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
