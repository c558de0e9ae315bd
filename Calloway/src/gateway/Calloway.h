#pragma once

#include "Calloway/gateway/DocumentLocator.h"
#include "Calloway/gateway/ElementLocator.h"
#include "Calloway/gateway/LoginThrottle.h"
#include "Calloway/models/ModelHost.h"
#include "Calloway/registry/ModelRegistry.h"
#include "Calloway/registry/RestapiConnectionManager.h"
#include "Calloway/rest/Request.h"

#include "accounts/AuthRecords.h"
#include "accounts/TokenHash.h"
#include "accounts/User.h"
#include "ferrow/NotCopyable.h"
#include "ferrow/TimeStamp.h"
#include "futures/ExceptionWrapper.h"
#include "futures/Future.h"
#include "futures/Unit.h"
#include "interop/gantry.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace Futures {
class Executor;
}

namespace Korrin {
class AssetItem;
class KorrinServer;
} // namespace Korrin

namespace Calloway {

class ConnectionOwner;
class TokenCache;

// The REST back end: one per server process, built on the main thread over the sync server. It runs the
// HTTP front end on a thread of its own, receives every parsed request through the front end's C
// callback table, authenticates the caller, continues on the sync server's main-thread executor and
// answers through the front end's reply functions. The thunks and the first step of every operation
// run on the front end's threads and only copy their arguments; everything that touches connections,
// registries or models runs on the main thread.
class Calloway : public QObject, public ModelHost, Patterns::NotCopyable {
    Q_OBJECT
public:
    // The work of one document operation, run on the main thread once the caller is known.
    using Operation =
        std::function<Futures::Future<Futures::Unit>(std::shared_ptr<ConnectionOwner>, const Korrin::UserAndToken&)>;

    Calloway(Korrin::KorrinServer& server, const QString& frontendSettings);
    ~Calloway() override;

    Korrin::KorrinServer& server() const override { return m_server; }
    Futures::Executor* mainThreadExecutor() const override;
    Ferrow::TimeStamp currentServerTime() const override;
    RestapiConnectionManager& connectionManager() { return m_connectionManager; }
    TokenCache& tokenCache() const { return *m_tokenCache; }

    // The front end's tables; the callback table's context is the back end last started.
    static FxCallowayIntf* callbackTable();
    static FxClientLoggerIntf* loggerTable();

    // The front end's log lines, written unchanged under the module "RestapiFrontend".
    static void logDebug(const char* message);
    static void logInfo(const char* message);
    static void logError(const char* message);
    static void logWarning(const char* message);

    // The C records turned into the back end's own.
    static Request toRequest(const FxRequest* request);
    static DocumentLocator toDocumentLocator(const FxDocumentLocator* locator);
    static ElementLocator toElementLocator(const FxElementLocator* locator);
    static QByteArray fxDocTypeToQuillon(FxDocumentType type);
    static QString fxDoctypeDisplayName(FxDocumentType type);

    // Request parameters: the JSON body (an object, or empty) and the query's name=value pairs, the
    // query's last occurrence of a name winning. False for input that does not decode.
    static bool jsonToVariantMap(const QString& json, QVariantMap& map);
    static bool queryToVariantMap(const QString& query, QVariantMap& map);
    // The body decoded first, then the query into the same map; RestapiError 4 "Invalid JSON" or
    // "Invalid query string" for input that does not decode.
    static QVariantMap requestParameters(const QString& params, const QString& query);

    // Replies. sendUniqueJson drops a text equal to the last one sent for the id (main thread).
    void sendJson(int requestId, const QJsonValue& value) override;
    void sendUniqueJson(int requestId, const QJsonValue& value) override;
    void sendRawData(int requestId, const QByteArray& data) override;
    void sendOkStatus(int requestId) override;
    void sendErrorStatus(int requestId, FxErrorCodeEnum code, const QString& message) override;
    void sendErrorStatus(int requestId, const Futures::exception_wrapper& failure) override;
    // Refuses the request for now: the front end answers 429 with the wait in Retry-After.
    void sendRetryLater(int requestId, std::chrono::seconds retryAfter, const QString& message);
    // The status and text a failure is answered with.
    static std::pair<FxErrorCodeEnum, QByteArray> errorStatus(const Futures::exception_wrapper& failure);

    // The frame of every document operation: who the caller is, whether the caller may address the kind
    // of document, the caller's connection owner, then the operation on the main thread; every failure
    // is answered once with a status. Returns at once.
    void validateToken(Request request, DocumentLocator locator, Operation operation);
    // The request's token alone, answered with the OK status or the failure validateToken gives it.
    void checkToken(Request request);
    static bool requiresAdmin(FxDocumentType type);
    static bool requiresConnection(FxDocumentType type);

    // Request operations, reached through the thunks.
    void unsubscribe(int requestId);
    void getServerInfo(int requestId);
    void getDocument(Request request, bool subscribe, DocumentLocator locator, QString query);
    void getDocumentList(Request request, bool subscribe, FxDocumentType docType, QString query);
    void setDocument(Request request, DocumentLocator locator, QString params, QString query);
    void createDocument(Request request, FxDocumentType docType, QString params, QString query);
    void deleteDocument(Request request, DocumentLocator locator, QString query);
    void getElement(Request request, bool subscribe, ElementLocator locator, QString query);
    void getElementList(Request request, bool subscribe, DocumentLocator locator, FxElementType elementType,
                        QString query);
    void getAsset(Request request, ElementLocator locator, QString query);
    void setElement(Request request, ElementLocator locator, QString params, QString query);
    void createElement(Request request, DocumentLocator locator, FxElementType elementType, QString params,
                       QString query);
    void deleteElement(Request request, ElementLocator locator, QString query);
    void login(Request request, QString params);
    void samlLogin(Request request, QString params);
    void logout(Request request, QString params);
    // The session operations over decoded parameters.
    void login(const Request& request, const QVariantMap& params);
    // Checks the password once the login throttle lets the attempt through; refuses it for now
    // (429 with Retry-After) when the throttle does not.
    void loginWithPassword(int requestId, const QByteArray& remoteAddr, const QString& email, const QString& password,
                           Korrin::LoginFlags flags);
    void checkPassword(int requestId, const LoginThrottle::Attempt& attempt, const QByteArray& remoteAddr,
                       const QString& email, const QString& password, Korrin::LoginFlags flags);
    void loginWithToken(const Request& request, const QString& token, Korrin::LoginFlags flags);
    void samlLogin(const Request& request, const QVariantMap& params);
    void logout(const Request& request, const QVariantMap& params);
    void getMipmapInfo(Request request, QByteArray publicHashHex, unsigned page, QString canvasId);
    void getMipmapLevel(Request request, QByteArray publicHashHex, unsigned page, unsigned level, QString canvasId);
    void getAssetByHash(Request request, QByteArray publicHashHex, QString canvasId);

    // Immediate collection of idle models.
    void runGC();
    void unsubscribeArchivedDocumentsLater() override;

    // The models of every caller. The REST model libraries fill its factories.
    ModelRegistry& registry() { return m_registry; }
    ModelFactories& modelFactories() override { return m_registry.factories(); }
    // The model that serves a document or a document list for the caller, found or made.
    Futures::Future<std::shared_ptr<DocumentModel>> subscribeDocument(const std::shared_ptr<ConnectionOwner>& owner,
                                                                      const Korrin::User& user, const QString& docId,
                                                                      FxDocumentType type);
    Futures::Future<std::shared_ptr<DocumentListModel>> subscribeDocumentList(
        const std::shared_ptr<ConnectionOwner>& owner, const Korrin::User& user, FxDocumentType type);
    // Request ids of the streams the back end ended itself.
    const std::set<int>& endedSubscriptions() const { return m_registry.endedSubscriptions(); }

signals:
    void finished();

public slots:
    void start();
    void stop();
    void update();
    void unsubscribeUnusedDocuments();
    void unsubscribeArchivedDocuments();
    void renewActiveSubscribersTokens();

private:
    // The thunks behind the callback table's request slots.
    static void unsubscribeThunk(void* ctx, int requestId);
    static void getServerInfoThunk(void* ctx, int requestId);
    static void getDocumentThunk(void* ctx, const FxRequest* request, bool subscribe, const FxDocumentLocator* doc,
                                 const char* query);
    static void getDocumentListThunk(void* ctx, const FxRequest* request, bool subscribe, FxDocumentType docType,
                                     const char* query);
    static void setDocumentThunk(void* ctx, const FxRequest* request, const FxDocumentLocator* doc,
                                 const char* params, const char* query);
    static void createDocumentThunk(void* ctx, const FxRequest* request, FxDocumentType docType, const char* params,
                                    const char* query);
    static void deleteDocumentThunk(void* ctx, const FxRequest* request, const FxDocumentLocator* doc,
                                    const char* query);
    static void getElementThunk(void* ctx, const FxRequest* request, bool subscribe, const FxElementLocator* element,
                                const char* query);
    static void getElementListThunk(void* ctx, const FxRequest* request, bool subscribe,
                                    const FxDocumentLocator* doc, FxElementType elementType, const char* query);
    static void getAssetThunk(void* ctx, const FxRequest* request, const FxElementLocator* element,
                              const char* query);
    static void setElementThunk(void* ctx, const FxRequest* request, const FxElementLocator* element,
                                const char* params, const char* query);
    static void createElementThunk(void* ctx, const FxRequest* request, const FxDocumentLocator* doc,
                                   FxElementType elementType, const char* params, const char* query);
    static void deleteElementThunk(void* ctx, const FxRequest* request, const FxElementLocator* element,
                                   const char* query);
    static void loginThunk(void* ctx, const FxRequest* request, const char* params);
    static void samlLoginThunk(void* ctx, const FxRequest* request, const char* params);
    static void logoutThunk(void* ctx, const FxRequest* request, const char* params);
    static void getMipmapInfoThunk(void* ctx, const FxRequest* request, const char* publicHashHex, uint32_t page,
                                   const char* canvasId);
    static void getMipmapLevelThunk(void* ctx, const FxRequest* request, const char* publicHashHex, uint32_t page,
                                    uint32_t level, const char* canvasId);
    static void checkTokenThunk(void* ctx, const FxRequest* request);
    static void getAssetByHashThunk(void* ctx, const FxRequest* request, const char* publicHashHex,
                                    const char* canvasId);

    // The caller of a request: from its token, or the guest account for a shared canvas.
    Futures::Future<Korrin::UserAndToken> identify(const Request& request, const DocumentLocator& locator);
    Futures::Future<Korrin::UserAndToken> identifyGuest(const Request& request, const DocumentLocator& locator);

    // One SAML login on its way: the address is looked up, created when unknown, then logged in.
    struct SamlLogin {
        int requestId = 0;
        QByteArray remoteAddr;
        QString email;
        Korrin::LoginFlags flags;
    };
    void samlCreateUser(const SamlLogin& saml);
    void samlLoginUser(const SamlLogin& saml, const Korrin::User& user);

    // The model of an element operation's document: a read without a stream may share another caller's.
    Futures::Future<std::shared_ptr<DocumentModel>> documentFor(bool subscribe, const std::shared_ptr<ConnectionOwner>& owner,
                                                                const Korrin::User& user, const DocumentLocator& document);
    // The model calls of the element and asset operations, once the model is there.
    void getElementImpl(const std::shared_ptr<DocumentModel>& model, Request request, bool subscribe,
                        ElementLocator element, const QVariantMap& parameters);
    void setElementImpl(const std::shared_ptr<DocumentModel>& model, Request request, ElementLocator element,
                        const QVariantMap& parameters);
    void deleteElementImpl(const std::shared_ptr<DocumentModel>& model, Request request, ElementLocator element,
                           const QVariantMap& parameters);
    void getElementListImpl(const std::shared_ptr<DocumentModel>& model, Request request, bool subscribe,
                            FxElementType type, const QVariantMap& parameters);
    void createElementImpl(const std::shared_ptr<DocumentModel>& model, Request request, FxElementType type,
                           const QVariantMap& parameters);
    void getAssetImpl(const std::shared_ptr<DocumentModel>& model, Request request, ElementLocator element);
    Futures::Future<Futures::Unit> cloneWidget(Request request, DocumentLocator destination,
                                               const QVariantMap& parameters,
                                               const std::shared_ptr<ConnectionOwner>& owner,
                                               const Korrin::UserAndToken& identity);
    // The stored asset of that public hash held by the canvas, once complete; RestapiError 3 otherwise.
    Futures::Future<std::shared_ptr<Korrin::AssetItem>> findCanvasAsset(const std::shared_ptr<ConnectionOwner>& owner,
                                                                        const Korrin::User& user,
                                                                        const QString& canvasId,
                                                                        const QByteArray& publicHashHex);
    // The parameters of a request served without token validation, or none when they do not decode, in
    // which case the request has been answered with status 4.
    std::optional<QVariantMap> guestRequestParameters(int requestId, const QString& params, const QString& query);
    // Throws into a continuation that runs after the back end is gone; its error path then answers nothing.
    static void requireAlive(const std::weak_ptr<void>& alive);
    // RestapiError 8 while the document store's last write failed (a full disk): a change answered now
    // could not be kept. The server's settings stay open, so that an operator can still act.
    void refuseChangeWhileStoreFails(FxDocumentType docType) const;
    // The model a lookup gave, or RestapiError 3 when the document is of a type no model serves.
    static std::shared_ptr<DocumentModel> requireModel(const std::shared_ptr<DocumentModel>& model,
                                                       const DocumentLocator& locator);
    // The model as a canvas model, or RestapiError 4 when it serves another kind of document.
    std::shared_ptr<DocumentModel> requireCanvasModel(const std::shared_ptr<DocumentModel>& model,
                                                      const QString& docId) const;

    // What the revocation listeners do to the registries (token revoked, user changed, user deleted).
    void onTokenRevoked(const Korrin::TokenHash& hash);
    void onUserChanged(const Korrin::User& user, bool forceLogout);
    void onUserDeleted(int userId);

    Korrin::KorrinServer& m_server;
    // Read once at construction: the server-info request is answered on the front end's threads, which
    // may not touch the sync server object.
    QString m_serverVersion;
    QString m_serverId;
    RestapiConnectionManager m_connectionManager;
    QString m_settings;
    QThread m_frontendThread;
    QObject* m_worker = nullptr;
    QTimer m_updateTimer;
    QTimer m_cleanupTimer;
    std::unique_ptr<TokenCache> m_tokenCache;
    LoginThrottle m_loginThrottle;
    ModelRegistry m_registry;
    Ostrel::Reference m_lifetime;
    std::map<int, QByteArray> lastSentHashes;
};

} // namespace Calloway
