#include "core/QuadrelleRoot.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// The migration files are read from the checkout's data folder through the "quadrelle" search path.
class DataRootEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
        Korrin::setupQuadrelleSearchPath();
    }
};

::testing::Environment* const kDataRoot = ::testing::AddGlobalTestEnvironment(new DataRootEnvironment);

} // namespace
