// Replies through the front end's two reply exports, the mapping of failures to statuses, and the
// server-info request.
#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"

#include "client/ClientToServerConnection.h"
#include "core/KorrinErrors.h"
#include "ferrow/Blake3.h"
#include "ferrow/Trace.h"
#include "interop/gantry_lent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace Calloway {

namespace {

// Objects and arrays as they are; any other value as the member "msg" of an object. Compact UTF-8.
QByteArray toString(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    QJsonObject wrapped;
    wrapped.insert(QStringLiteral("msg"), value);
    return QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
}

// Hands a JSON text to the front end without a copy: the front end holds a share of the bytes until it
// has sent them (a large list's kept text is sent from where it is kept).
void lendText(int requestId, const QByteArray& text)
{
    auto* share = new QByteArray(text);
    HttpFrontendReceiveLentData(
        requestId, share->constData(), size_t(share->size()), [](void* context) { delete static_cast<QByteArray*>(context); },
        share);
}

// The reasons the client connection gives a refused document subscription.
enum SubscribeReason : int32_t { NoSuchDocument = 2, DocumentArchived = 3, PermissionDenied = 5 };

FxErrorCodeEnum subscribeStatus(int32_t reason)
{
    switch (reason) {
    case NoSuchDocument:
    case DocumentArchived:
        return GCI_NOT_FOUND;
    case PermissionDenied:
        return GCI_FORBIDDEN;
    default:
        return GCI_INTERNAL_SERVER_ERROR;
    }
}

} // namespace

void Calloway::sendJson(int requestId, const QJsonValue& value)
{
    lendText(requestId, toString(value));
}

void Calloway::sendUniqueJson(int requestId, const QJsonValue& value)
{
    const QByteArray text = toString(value);
    const QByteArray digest = Ferrow::Blake3::hashData(text);
    QByteArray& last = lastSentHashes[requestId];
    if (last == digest)
        return;
    last = digest;
    lendText(requestId, text);
}

void Calloway::sendRawData(int requestId, const QByteArray& data)
{
    lendText(requestId, data);
}

void Calloway::sendOkStatus(int requestId)
{
    HttpFrontendReceiveStatus(requestId, GCI_OK, nullptr);
}

void Calloway::sendErrorStatus(int requestId, FxErrorCodeEnum code, const QString& message)
{
    const QByteArray text = message.toUtf8();
    HttpFrontendReceiveStatus(requestId, code, text.constData());
}

void Calloway::sendRetryLater(int requestId, std::chrono::seconds retryAfter, const QString& message)
{
    const QByteArray text = message.toUtf8();
    HttpFrontendReceiveRetryLater(requestId, int32_t(std::max<std::chrono::seconds::rep>(1, retryAfter.count())),
                                  text.constData());
}

std::pair<FxErrorCodeEnum, QByteArray> Calloway::errorStatus(const Futures::exception_wrapper& failure)
{
    const std::exception* e = failure.get_exception();
    FxErrorCodeEnum code = GCI_INTERNAL_SERVER_ERROR;
    if (const auto* restapi = dynamic_cast<const RestapiError*>(e))
        code = restapi->code();
    else if (dynamic_cast<const Korrin::NotFoundError*>(e))
        code = GCI_NOT_FOUND;
    else if (dynamic_cast<const Korrin::MissingFieldError*>(e) || dynamic_cast<const Korrin::DuplicateError*>(e))
        code = GCI_BAD_REQUEST;
    else if (dynamic_cast<const Korrin::PermissionDeniedError*>(e))
        code = GCI_FORBIDDEN;
    else if (dynamic_cast<const std::invalid_argument*>(e))
        code = GCI_BAD_REQUEST;
    else if (const auto* refused = dynamic_cast<const Korrin::ClientToServerConnection::SubscribeException*>(e))
        code = subscribeStatus(refused->code());
    // A failure that is no std::exception is answered as an internal error without text.
    return {code, e ? QByteArray(e->what()) : QByteArray()};
}

void Calloway::sendErrorStatus(int requestId, const Futures::exception_wrapper& failure)
{
    const auto [code, message] = errorStatus(failure);
    HttpFrontendReceiveStatus(requestId, code, message.constData());
}

void Calloway::getServerInfo(int requestId)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "Calloway::getServerInfo # requestId: %d", requestId);
    QJsonObject info;
    info.insert(QStringLiteral("version"), m_serverVersion);
    info.insert(QStringLiteral("api"), QJsonArray{QStringLiteral("v1.2")});
    info.insert(QStringLiteral("server_id"), m_serverId);
    sendJson(requestId, info);
}

} // namespace Calloway
