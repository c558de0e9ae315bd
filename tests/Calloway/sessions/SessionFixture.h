#pragma once

#include "support/calloway/CallowayTestServer.h"
#include "support/TraceCapture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

namespace SessionTest {

using Store = TestSupport::CallowayTestServer::Store;
using TestSupport::HttpTestResponse;

inline const char* storeName(const ::testing::TestParamInfo<Store>& info)
{
    return info.param == Store::Json ? "Json" : "Postgres";
}

// The answer's object, or the status reply's "msg".
inline QJsonObject object(const HttpTestResponse& r)
{
    return QJsonDocument::fromJson(r.body).object();
}
inline QString message(const HttpTestResponse& r)
{
    return object(r).value(QStringLiteral("msg")).toString();
}

// The REST back end over a real sync server on each store, with the whole log captured.
class SessionTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        if (GetParam() == Store::Postgres)
            REQUIRE_POSTGRES();
        startServer();
    }
    void TearDown() override { server.reset(); }

    virtual void startServer()
    {
        server.emplace(GetParam());
        ASSERT_TRUE(server->started());
    }

    // A login token of the account, or an empty text when the login fails.
    QString tokenOf(const QByteArray& body)
    {
        const HttpTestResponse r = server->request("POST", "/api/v1/users/login", {}, body);
        return r.status == 200 ? object(r).value(QStringLiteral("token")).toString() : QString();
    }

    // The server's own check of a token: the user id it belongs to, 0 when it is not valid.
    int ownerOf(const QString& token);

    TestSupport::TraceCapture log{TestSupport::TraceCapture::Everything};
    std::optional<TestSupport::CallowayTestServer> server;
};

} // namespace SessionTest
