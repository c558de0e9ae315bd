#pragma once

#include "support/HttpTestClient.h"
#include "support/calloway/CallowayTestServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Korrin {
class ServerNode;
}

namespace CanvasModelTest {

// The REST back end with the server-level and canvas models installed over a real sync server on
// PostgreSQL, and the server index changed directly on the server side. Requests go over HTTP on loopback.
class CanvasListTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TestSupport::HttpTestResponse get(const std::string& target) { return as(server->admin().token, target); }
    TestSupport::HttpTestResponse as(const QString& token, const std::string& target)
    {
        return server->requestAs(token, "GET", target);
    }
    // The list as the caller's model gives it, once it satisfies done (bounded wait).
    QJsonArray listWhen(const std::function<bool(const QJsonArray&)>& done);
    // A stream opened on its own thread; ends when the server ends the request.
    std::future<TestSupport::HttpTestResponse> subscribe(const QString& token, const std::string& target);
    // The stream's whole answer once the server ended it, serving the main thread meanwhile; status 0
    // when it did not end in time.
    TestSupport::HttpTestResponse finish(std::future<TestSupport::HttpTestResponse>& stream);
    // Waits until the back end holds that many subscriptions.
    bool subscriptions(size_t count);
    // Ends every stream of the token by logging it out; the streams' bodies are then complete.
    void logout(const TestSupport::CallowayTestServer::Account& account);

    // Server-side changes of the index, which every subscribed replica receives.
    std::shared_ptr<Korrin::ServerNode> addFolder(const std::shared_ptr<Korrin::ServerNode>& parent,
                                                  const QByteArray& name, const QString& title);
    std::shared_ptr<Korrin::ServerNode> addCanvas(const std::shared_ptr<Korrin::ServerNode>& folder,
                                                  const QString& name);
    void move(const std::shared_ptr<Korrin::ServerNode>& node, const std::shared_ptr<Korrin::ServerNode>& parent);
    void remove(const std::shared_ptr<Korrin::ServerNode>& node);
    void setLink(const std::shared_ptr<Korrin::ServerNode>& node, const QString& level);
    std::shared_ptr<Korrin::ServerNode> root();
    std::shared_ptr<Korrin::ServerNode> home();
    static QString canvasIdOf(const Korrin::ServerNode& entry);

    // The JSON texts of a finished stream, in order.
    static std::vector<QJsonValue> texts(const TestSupport::HttpTestResponse& response);

    std::optional<TestSupport::CallowayTestServer> server;
};

} // namespace CanvasModelTest
