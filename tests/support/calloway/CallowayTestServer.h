#pragma once

#include "support/HttpTestClient.h"
#include "support/PgTestDatabase.h"
#include "support/WaitFor.h"

#include "accounts/Permission.h"
#include "accounts/User.h"
#include "futures/Future.h"
#include "server/KorrinServer.h"
#include "varnet/MainThreadDriver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Calloway {
class Calloway;
}

namespace Korrin {
class ServerDocument;
}

namespace TestSupport {

// A real sync server on the JSON store in a temporary folder, or on a fresh database of the PostgreSQL
// test cluster, with the data model's document types, one canvas filed in the server index, an
// administrator account and the REST back end serving HTTP on a free loopback port. For the tests and
// benchmarks of the REST API; main thread.
class CallowayTestServer {
public:
    enum class Store { Json, Postgres };

    struct Account {
        Korrin::User user;
        QString token; // a login token
    };

    // frontendSettings: members added to the front end's settings (those of SAML, say).
    explicit CallowayTestServer(Store store = Store::Json, const QJsonObject& frontendSettings = {});
    ~CallowayTestServer();
    CallowayTestServer(const CallowayTestServer&) = delete;
    CallowayTestServer& operator=(const CallowayTestServer&) = delete;

    // True once the server, the canvas, the administrator and the front end are up.
    bool started() const { return m_started; }
    Korrin::KorrinServer& server() { return *m_server; }
    Calloway::Calloway& calloway() { return *m_calloway; }
    uint16_t port() const { return m_port; }
    const QByteArray& canvasId() const { return m_canvasId; }
    const Account& admin() const { return m_admin; }
    PgTestDatabase* database() { return m_pg ? &*m_pg : nullptr; }

    // A new account with the password "correct horse" and a login token of it.
    Account createAccount(const QString& email, bool admin = false);
    // The canvas's share-link permission, set as the administrator.
    bool setLinkPermission(Korrin::Permission level);

    // One HTTP exchange on a fresh connection, made on a thread of its own while this thread serves the
    // main thread's work (where the back end continues every request).
    HttpTestResponse request(const std::string& method, const std::string& target,
                             const std::map<std::string, std::string>& headers = {}, const QByteArray& body = {});
    // The same with the token in the "Authorization" header as the REST API takes it.
    HttpTestResponse requestAs(const QString& token, const std::string& method, const std::string& target,
                               const QByteArray& body = {});

    // Exchanges of one caller sent one after the other on one kept connection of a thread of its own, each
    // the moment the answer before it came, as a client that reads right after its change does.
    struct Exchange {
        std::string method;
        std::string target;
        QByteArray body;
    };
    std::vector<HttpTestResponse> requestsInTurn(const QString& token, const std::vector<Exchange>& exchanges);

    // Stops the front end and destroys the back end, as the server core does at shutdown.
    void stopCalloway();

    // Waits on the main thread, serving its events, for a future whose steps may need it; throws (and so
    // fails the test) when it is not fulfilled in time, where taking its value would block for good.
    template <typename T>
    T await(Futures::Future<T>&& future)
    {
        if (!waitFor([&] { return future.isReady(); }))
            throw std::runtime_error("a future the test waits for was not fulfilled in time");
        return std::move(future).get();
    }

private:
    Account login(const Korrin::User& user);

    // The SDK's main-thread executor, run from the event loop as the server application runs it: the
    // client connections' deferred releases and continuations wait for it.
    Varnet::MainThreadDriver m_sdkDriver;
    QTemporaryDir m_root;
    std::optional<PgTestDatabase> m_pg;
    std::shared_ptr<Korrin::KorrinServer> m_server;
    std::shared_ptr<Korrin::ServerDocument> m_canvas;
    std::unique_ptr<Calloway::Calloway> m_calloway;
    QByteArray m_canvasId;
    Account m_admin;
    uint16_t m_port = 0;
    bool m_started = false;
};

} // namespace TestSupport
