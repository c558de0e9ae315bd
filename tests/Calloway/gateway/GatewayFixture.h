/*
 * Gives each parameterised gateway test a server of its own, built in SetUp for the store under
 * test and destroyed in TearDown.
 */
#pragma once

#include "support/calloway/CallowayTestServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace CallowayTest {

using Store = TestSupport::CallowayTestServer::Store;

inline const char* storeName(const ::testing::TestParamInfo<Store>& info)
{
    // Any store but Json is named Postgres; a third one would need its own name, since GoogleTest
    // requires unique names.
    return info.param == Store::Json ? "Json" : "Postgres";
}

// The REST back end over a real sync server on each store.
class GatewayTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        // Comes before the server is built, which needs the database for this store.
        if (GetParam() == Store::Postgres)
            REQUIRE_POSTGRES();
        server.emplace(GetParam());
        ASSERT_TRUE(server->started());
    }
    void TearDown() override { server.reset(); }

    std::optional<TestSupport::CallowayTestServer> server;
};

inline bool contains(const QByteArray& body, const char* text)
{
    return body.contains(text);
}

} // namespace CallowayTest
