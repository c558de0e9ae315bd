#pragma once

#include "Calloway/gateway/Calloway.h"

#include "support/calloway/CallowayTestServer.h"
#include "support/calloway/TestModels.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace CallowayOperationsTest {

// The REST back end over a real sync server on the JSON store, its models made by test makers: every
// model answers a request with {"op", "id", "params"} (subscriptions through the repeat filter), and
// the test reaches every model made.
class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Calloway::Calloway& calloway() { return server->calloway(); }
    std::string canvasPath() const { return "/api/v1/canvases/" + server->canvasId().toStdString(); }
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

    std::optional<TestSupport::CallowayTestServer> server;
    std::vector<std::shared_ptr<CallowayTests::TestDocumentModel>> documents;
    std::vector<std::shared_ptr<CallowayTests::TestListModel>> lists;
    int canvasModelsMade = 0;
    bool canvasModelsAreCanvases = true;

private:
    std::shared_ptr<CallowayTests::TestDocumentModel> document(const Korrin::User& user, const QString& id,
                                                               const QByteArray& type);
    std::shared_ptr<CallowayTests::TestListModel> list(const Korrin::User& user);
    void answer(const CallowayTests::ModelCall& call);
};

} // namespace CallowayOperationsTest
