/*
 * Builds a whole server for REST tests step by step and sends HTTP requests to it from client
 * threads. The constructor starts the server, stores a canvas, creates the administrator, files
 * the canvas as that user and last opens the front end; a step found to have failed ends it early
 * with started() false. Requests run on a thread of their own while the calling thread keeps
 * serving main-thread work, which the back end needs to answer. Teardown goes the other way: front
 * end, canvas, server, then what is left on the main thread.
 */
#include "CallowayTestServer.h"

#include "support/MainThreadDrain.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"

#include "Calloway/gateway/Calloway.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/ServerDocumentPassword.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "documents/json/JSONStorageDocument.h"
#include "quillon/migrations/BreviaMigrations.h"
#include "restapi_frontend/HttpFrontend.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <thread>

namespace TestSupport {

namespace {

constexpr const char* kCanvasType = "qv-brevia";
constexpr const char* kCanvasRootType = "brevia_shared_canvas";
// Shared by the accounts made here: createAccount sets it and then logs in with it.
const QString kPassword = QStringLiteral("correct horse");

} // namespace

CallowayTestServer::CallowayTestServer(Store store, const QJsonObject& frontendSettings)
{
    Korrin::Settings settings;
    if (store == Store::Json) {
        settings = JsonStoreServer::settings(m_root.path());
    } else {
        // Only this branch fills m_pg, so database() returns null on the JSON store. The database
        // must exist before its settings can be read on the next line.
        m_pg.emplace();
        settings = PostgresStoreServer::settings(m_root.path(), m_pg->settings());
    }
    settings.setDocumentTypeDirectory(QStringLiteral("quadrelle:server"));
    m_server = JsonStoreServer::create(settings, Quillon::breviaServerMigrations(settings));
    if (!m_server->start())
        return;
    m_canvas = JsonStoreServer::storeDocument(*m_server, kCanvasType, QStringLiteral("canvas"),
                                              [](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
                                                  root.type = kCanvasRootType;
                                                  document.setVersion(
                                                      Korrin::JSONStorageDocument::currentJSONVersion(kCanvasType));
                                              });
    if (!m_canvas)
        return;
    m_canvasId = m_canvas->id();
    // The administrator has to exist before the canvas is filed, because the filing below is done
    // in that user's name.
    m_admin = createAccount(QStringLiteral("admin@example.org"), true);
    Korrin::ActingUser acting;
    acting.user = m_admin.user;
    const auto filed = m_server->serverIndex()->createCanvasDocument(
        m_canvas, acting, QByteArray(),
        Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck));
    if (!filed.hasValue() || m_admin.token.isEmpty())
        return;

    // The front end binds port 0 and reports the port the kernel gave it: a port chosen beforehand
    // could be taken by another test's socket before the front end binds it.
    QJsonObject frontend = frontendSettings;
    // Inserted after the caller's members, so these two win: a caller's Port of 8080 is replaced
    // by 0.
    frontend.insert(QStringLiteral("BindAddress"), QStringLiteral("127.0.0.1"));
    frontend.insert(QStringLiteral("Port"), 0);
    m_calloway = std::make_unique<Calloway::Calloway>(
        *m_server, QString::fromUtf8(QJsonDocument(frontend).toJson(QJsonDocument::Compact)));
    m_calloway->start();
    m_port = Gantry::HttpFrontend::waitForListening();
    // A port of 0 counts as a front end that is not listening, and started() stays false.
    m_started = m_port != 0;
}

CallowayTestServer::~CallowayTestServer()
{
    // The front end was built over *m_server, so it has to end while the server still exists.
    stopCalloway();
    m_canvas.reset();
    if (m_server)
        m_server->stop();
    m_server.reset();
    drainMainThread();
}

void CallowayTestServer::stopCalloway()
{
    // There is nothing to stop when the constructor gave up early or a test has already called
    // this, so the destructor can call it regardless.
    if (!m_calloway)
        return;
    m_calloway->stop();
    m_calloway.reset();
    drainMainThread();
}

CallowayTestServer::Account CallowayTestServer::createAccount(const QString& email, bool admin)
{
    Korrin::UserFields fields;
    // The part before the at sign becomes the full name, so the constructor's administrator is
    // called "admin".
    fields.fullName = email.section(QLatin1Char('@'), 0, 0);
    fields.email = email;
    Korrin::ServerDocumentPassword password;
    password.setPassword(kPassword);
    fields.password = password;
    fields.admin = admin;
    Account account;
    // The account must be there before the login below asks for it. Each await throws when its
    // future is not fulfilled in time.
    account.user = await(m_server->userManager()->createUser(fields));
    account.token =
        await(m_server->authHandler()->loginWithPassword(email, kPassword, "127.0.0.1", {})).plainToken;
    return account;
}

bool CallowayTestServer::setLinkPermission(Korrin::Permission level)
{
    Korrin::ActingUser acting;
    acting.user = m_admin.user;
    acting.ipAddress = "127.0.0.1";
    auto done = m_server->authHandler()->setCanvasLinkPermission(m_canvasId, level, acting);
    // Waits by polling, so that main-thread work goes on meanwhile. The outcome comes back as a
    // bool and a failed change does not throw here.
    waitFor([&] { return done.isReady(); });
    return done.hasValue();
}

HttpTestResponse CallowayTestServer::request(const std::string& method, const std::string& target,
                                             const std::map<std::string, std::string>& headers,
                                             const QByteArray& body)
{
    std::promise<HttpTestResponse> promise;
    std::future<HttpTestResponse> answer = promise.get_future();
    // A local copy, so that the client thread does not reach into this object.
    const uint16_t port = m_port;
    std::thread client([&promise, port, method, target, headers, body] {
        HttpTestClient http(port);
        promise.set_value(http.request(method, target, headers, body));
    });
    // A zero wait only asks whether the answer is there. Blocking on the future here would keep
    // this thread from the work that produces the answer.
    waitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // The client thread refers to the local promise, so it must end before this function returns.
    client.join();
    return answer.get();
}

std::vector<HttpTestResponse> CallowayTestServer::requestsInTurn(const QString& token,
                                                                 const std::vector<Exchange>& exchanges)
{
    std::promise<std::vector<HttpTestResponse>> promise;
    std::future<std::vector<HttpTestResponse>> answers = promise.get_future();
    const uint16_t port = m_port;
    const std::map<std::string, std::string> headers{{"Private-Token", token.toStdString()}};
    // headers and exchanges are captured by reference, which holds because the thread is joined
    // before this function returns.
    std::thread client([&promise, port, &headers, &exchanges] {
        HttpTestClient http(port);
        std::vector<HttpTestResponse> responses;
        // Answers keep the order of the exchanges: responses[2] belongs to exchanges[2], and an
        // empty list gives an empty result.
        for (const Exchange& exchange : exchanges)
            responses.push_back(http.request(exchange.method, exchange.target, headers, exchange.body));
        promise.set_value(std::move(responses));
    });
    waitFor([&] { return answers.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    client.join();
    return answers.get();
}

HttpTestResponse CallowayTestServer::requestAs(const QString& token, const std::string& method,
                                               const std::string& target, const QByteArray& body)
{
    return request(method, target, {{"Private-Token", token.toStdString()}}, body);
}

} // namespace TestSupport
