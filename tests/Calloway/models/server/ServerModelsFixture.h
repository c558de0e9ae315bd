#pragma once

#include "support/calloway/CallowayTestServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace CallowayServerModelsTest {

// The REST back end over a real sync server, with the server-level models installed.
class ServerModelsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The store of the test server: the JSON store unless a test needs the database.
    virtual TestSupport::CallowayTestServer::Store store() const { return TestSupport::CallowayTestServer::Store::Json; }

    TestSupport::HttpTestResponse as(const QString& token, const std::string& method, const std::string& target,
                                     const QByteArray& body = {})
    {
        return server->requestAs(token, method, target, body);
    }
    TestSupport::HttpTestResponse asAdmin(const std::string& method, const std::string& target,
                                          const QByteArray& body = {})
    {
        return as(server->admin().token, method, target, body);
    }
    // A second login token of the account with the test password: another caller of the same user.
    QString secondToken(const QString& email);
    // Ends every stream of the token by logging it out.
    void logout(const QString& token, const Korrin::User& user);

    // A stream opened on a thread of its own; its answer arrives when the stream ends.
    std::future<TestSupport::HttpTestResponse> openStream(const QString& token, const std::string& target);
    // The JSON texts of a streamed body, one per line.
    static std::vector<QJsonValue> streamTexts(const QByteArray& body);

    std::optional<TestSupport::CallowayTestServer> server;
};

QJsonArray jsonArray(const TestSupport::HttpTestResponse& response);
QJsonObject jsonObject(const TestSupport::HttpTestResponse& response);

} // namespace CallowayServerModelsTest
