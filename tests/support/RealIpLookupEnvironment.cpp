// Hands the sync server the reverse proxy's look-up of relayed clients before any test runs, as the
// server application does at start-up.
#include "interop/gantry.h"
#include "server/KorrinServerIntake.h"

#include <gtest/gtest.h>

namespace {

class RealIpLookupEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { Korrin::setRealIpLookup(&GetReverseProxyRealIp); }
    void TearDown() override { Korrin::setRealIpLookup(nullptr); }
};

::testing::Environment* const kRealIpLookup = ::testing::AddGlobalTestEnvironment(new RealIpLookupEnvironment);

} // namespace
