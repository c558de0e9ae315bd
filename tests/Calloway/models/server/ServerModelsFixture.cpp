/*
 * Starts a test server for each test, installs the models on it, and provides second logins,
 * streams read on their own thread and JSON parsing. A stream's future is ready only after the
 * stream ends, for example through logout().
 */
#include "ServerModelsFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ServerLevelModels.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"

#include <QJsonDocument>

namespace CallowayServerModelsTest {

void ServerModelsTest::SetUp()
{
    server.emplace(store());
    // Fatal, so the models are not installed on a server that failed to start.
    ASSERT_TRUE(server->started());
    Calloway::installServerLevelModels(server->calloway());
}

void ServerModelsTest::TearDown()
{
    server.reset();
}

QString ServerModelsTest::secondToken(const QString& email)
{
    return server
        ->await(server->server().authHandler()->loginWithPassword(email, QStringLiteral("correct horse"), "127.0.0.1",
                                                                  {}))
        .plainToken;
}

void ServerModelsTest::logout(const QString& token, const Korrin::User& user)
{
    Korrin::ActingUser acting;
    acting.user = user;
    server->await(server->server().authHandler()->logout(token, acting));
}

std::future<TestSupport::HttpTestResponse> ServerModelsTest::openStream(const QString& token, const std::string& target)
{
    // The port and token are copied into the task, so the thread does not touch the fixture.
    const uint16_t port = server->port();
    return std::async(std::launch::async, [port, target, token = token.toStdString()] {
        TestSupport::HttpTestClient http(port, 60000);
        return http.get(target, {{"Private-Token", token}});
    });
}

std::vector<QJsonValue> ServerModelsTest::streamTexts(const QByteArray& body)
{
    std::vector<QJsonValue> texts;
    for (const QByteArray& line : body.split('\n')) {
        // A line that is not valid JSON gives a null document and is skipped, as are blank lines.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isArray())
            texts.emplace_back(document.array());
        else if (document.isObject())
            texts.emplace_back(document.object());
    }
    return texts;
}

QJsonArray jsonArray(const TestSupport::HttpTestResponse& response)
{
    // Invalid JSON or an object gives an empty array.
    return QJsonDocument::fromJson(response.body).array();
}

QJsonObject jsonObject(const TestSupport::HttpTestResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

} // namespace CallowayServerModelsTest
