#pragma once

#include "StreamReader.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/AccountModels.h"

#include "support/PgTestDatabase.h"
#include "support/QtPrintTo.h"
#include "support/WaitFor.h"
#include "support/calloway/CallowayTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace AccountModelsTest {

using Account = TestSupport::CallowayTestServer::Account;
using TestSupport::HttpTestResponse;

// A JSON text as a value: an object, an array, or null when it does not parse.
inline QJsonValue parse(const QByteArray& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.trimmed());
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return QJsonValue();
}

inline QString message(const HttpTestResponse& r)
{
    return parse(r.body).toObject().value(QStringLiteral("msg")).toString();
}

// One request of a failure table: who asks what, and the answer expected.
struct Case {
    const char* who; // "admin", "alice", "bob", or "guest" for a request without a token
    const char* method;
    std::string target; // "{g}" stands for the test's group, "{u}" for alice's id
    const char* body;
    int status;
    const char* message; // the "msg" of the error reply; null for a success
};

// The REST back end with the account models over a real sync server on PostgreSQL, with an
// administrator and two plain accounts, alice and bob.
class AccountModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        server.emplace(TestSupport::CallowayTestServer::Store::Postgres);
        ASSERT_TRUE(server->started());
        Calloway::installAccountModels(server->calloway());
        alice = server->createAccount(QStringLiteral("alice@example.org"));
        bob = server->createAccount(QStringLiteral("bob@example.org"));
    }
    void TearDown() override { server.reset(); }

    const Account& admin() const { return server->admin(); }
    const Account& account(const std::string& who) const
    {
        return who == "admin" ? admin() : who == "alice" ? alice : bob;
    }
    HttpTestResponse as(const Account& who, const std::string& method, const std::string& target,
                        const QByteArray& body = {})
    {
        return server->requestAs(who.token, method, "/api/v1" + target, body);
    }

    // A subscription of the path, once its first text (or its end) has arrived.
    std::unique_ptr<StreamReader> subscribe(const Account& who, const std::string& target)
    {
        auto stream = std::make_unique<StreamReader>(server->port(), "/api/v1" + target + "?subscribe=true", who.token);
        EXPECT_TRUE(TestSupport::waitFor([&] { return stream->count() >= 1 || stream->ended(); })) << target;
        return stream;
    }
    // Waits until the stream holds n texts; the texts then.
    std::vector<QJsonValue> waitForTexts(const StreamReader& stream, size_t n)
    {
        EXPECT_TRUE(TestSupport::waitFor([&] { return stream.count() >= n || stream.ended(); }));
        std::vector<QJsonValue> values;
        for (const QByteArray& text : stream.texts())
            values.push_back(parse(text));
        return values;
    }
    // Every text of the stream, one a line, for failure messages.
    static std::string dump(const StreamReader& stream)
    {
        std::string out;
        for (const QByteArray& text : stream.texts())
            out += text.toStdString() + "\n";
        return out;
    }
    // Waits until the registry holds no subscriber any more.
    void waitForNoSubscriber()
    {
        EXPECT_TRUE(TestSupport::waitFor([&] { return server->calloway().registry().subscribers().empty(); }));
    }

    int createGroup(const QString& name)
    {
        const HttpTestResponse r =
            as(admin(), "POST", "/groups", QJsonDocument(QJsonObject{{"name", name}}).toJson(QJsonDocument::Compact));
        EXPECT_EQ(200, r.status) << r.body.constData();
        return parse(r.body).toObject().value(QStringLiteral("id")).toInt();
    }

    // Runs every case, with "{g}" and "{u}" replaced.
    void runCases(const std::vector<Case>& cases, int groupId)
    {
        for (const Case& c : cases) {
            std::string target = c.target;
            for (const auto& [mark, value] : {std::pair<std::string, int>{"{g}", groupId}, {"{u}", alice.user.id}})
                if (const auto at = target.find(mark); at != std::string::npos)
                    target.replace(at, mark.size(), std::to_string(value));
            const HttpTestResponse r = std::string(c.who) == "guest"
                                           ? server->request(c.method, "/api/v1" + target, {}, QByteArray(c.body))
                                           : as(account(c.who), c.method, target, QByteArray(c.body));
            EXPECT_EQ(c.status, r.status) << c.who << " " << c.method << " " << target << ": " << r.body.constData();
            if (c.message) {
                EXPECT_EQ(QString::fromUtf8(c.message), message(r)) << c.who << " " << c.method << " " << target;
            }
        }
    }

    std::optional<TestSupport::CallowayTestServer> server;
    Account alice;
    Account bob;
};

} // namespace AccountModelsTest
