#include "support/sync/SyncTestClient.h"

#include "support/WaitFor.h"

#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageAssetSetResponse.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageAttributeUnlock.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageAttributeVectorElementChanged.h"
#include "protocol/MessageAttributeVectorElementErased.h"
#include "protocol/MessageAttributeVectorElementInsert.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageConnectionShutdown.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageFlushResponse.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageNodeRepeatHostReply.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"

#include "brisko/BundleCore.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <stdexcept>
#include <string>

namespace TestSupport {

using namespace Korrin;

SyncTestClient::SyncTestClient(std::shared_ptr<Tolvik::TransportManager> transport)
    : m_transport(std::move(transport))
{
    m_transport->setAllReceivers(this);
}

std::unique_ptr<SyncTestClient> SyncTestClient::inProcess(KorrinServer& server)
{
    auto client = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("sync-test-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("sync-test-server-end"));
    client->setPeer(serverEnd);
    serverEnd->setPeerAddress("in-process");
    std::unique_ptr<SyncTestClient> peer(new SyncTestClient(client));
    server.connectTransport(serverEnd);
    return peer;
}

std::unique_ptr<SyncTestClient> SyncTestClient::tcp(const QUrl& url)
{
    auto client = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("sync-test-client"), false);
    std::unique_ptr<SyncTestClient> peer(new SyncTestClient(client));
    client->init(url);
    return peer;
}

SyncTestClient::~SyncTestClient()
{
    m_transport->setAllReceivers(nullptr);
    m_transport->close();
}

void SyncTestClient::close()
{
    m_transport->close();
}

bool SyncTestClient::logIn(const QList<QByteArray>& protocols, const QMap<QByteArray, uint32_t>& migrations)
{
    HandShakePeer::Script script;
    script.initKey().connect(protocols);
    if (!migrations.isEmpty())
        script.migrations(migrations);
    script.credentials({});
    send(0, script.bytes());
    return waitForMessage(0, MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE) && !m_token.isEmpty();
}

bool SyncTestClient::reconnect(const QByteArray& token)
{
    send(0, HandShakePeer::Script().reconnect(token).bytes());
    if (!waitForMessage(0, MESSAGE_HAND_SHAKE_CONNECT_RESPONSE))
        return false;
    for (const Message& m : messages(0)) {
        if (m.type == MESSAGE_HAND_SHAKE_CONNECT_RESPONSE)
            return m.value == 2;
    }
    return false;
}

void SyncTestClient::send(int stream, const QByteArray& bundle)
{
    m_transport->send(stream, bundle);
}

std::vector<SyncTestClient::Message> SyncTestClient::messages(int stream) const
{
    std::vector<Message> all;
    for (const Bundle& bundle : m_bundles) {
        if (bundle.stream == stream)
            all.insert(all.end(), bundle.messages.begin(), bundle.messages.end());
    }
    return all;
}

std::vector<uint32_t> SyncTestClient::types(int stream) const
{
    std::vector<uint32_t> all;
    for (const Message& m : messages(stream))
        all.push_back(m.type);
    return all;
}

bool SyncTestClient::waitForMessage(int stream, uint32_t type, std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&] {
            for (const Message& m : messages(stream)) {
                if (m.type == type)
                    return true;
            }
            return false;
        },
        timeout);
}

bool SyncTestClient::waitForClosed(std::chrono::milliseconds timeout) const
{
    return waitFor(
        [this] {
            return m_transport->state() == Tolvik::TransportManager::STATE_CLOSED ||
                   m_transport->state() == Tolvik::TransportManager::STATE_LOST;
        },
        timeout);
}

void SyncTestClient::receiveData(int stream, const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    MessageReader reader(bundle, nullptr, m_protocolVersion);
    Bundle decoded;
    decoded.stream = stream;
    try {
        while (!reader.atEnd()) {
            const uint32_t type = reader.readMessageType();
            decoded.messages.push_back(decode(stream, type, reader));
        }
    } catch (const std::exception& e) {
        m_decodeError = QString::fromUtf8(e.what());
    }
    m_bundles.push_back(std::move(decoded));
}

namespace {

template <typename T>
T readAs(MessageReader& reader)
{
    T message;
    message.read(reader);
    return message;
}

} // namespace

SyncTestClient::Message SyncTestClient::decode(int stream, uint32_t type, MessageReader& reader)
{
    Message m;
    m.stream = stream;
    m.type = type;
    switch (type) {
    case MESSAGE_HAND_SHAKE_CONNECT_RESPONSE: {
        const auto r = readAs<MessageHandShakeConnectResponse>(reader);
        m.value = static_cast<uint32_t>(r.accepted);
        m.text = r.message;
        if (r.accepted != MessageHandShakeConnectResponse::Refused) {
            m_protocolVersion = static_cast<unsigned int>(versionInt(r.protocol));
            reader.setProtocolVersion(m_protocolVersion);
        }
        break;
    }
    case MESSAGE_HAND_SHAKE_CONFIG:
        readAs<MessageHandShakeConfig>(reader);
        break;
    case MESSAGE_HAND_SHAKE_SET_CONNECTION_ID:
        m.value = static_cast<uint32_t>(readAs<MessageHandShakeSetConnectionId>(reader).connectionId);
        break;
    case MESSAGE_HAND_SHAKE_SET_TOKEN:
        m.bytes = readAs<MessageHandShakeSetToken>(reader).token;
        m_token = m.bytes;
        break;
    case MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE: {
        const auto r = readAs<MessageHandShakeCredentialsResponse>(reader);
        m.value = static_cast<uint32_t>(r.errorCode);
        m.text = r.message;
        break;
    }
    case MESSAGE_CONNECTION_SHUTDOWN:
        m.text = readAs<MessageConnectionShutdown>(reader).reason;
        break;
    case MESSAGE_NODE_INTRODUCE_ROOT:
    case MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT:
    case MESSAGE_NODE_INTRODUCE: {
        const auto r = readAs<MessageNodeIntroduce>(reader);
        m.guid = r.guid;
        m.wireId = r.wireId;
        m.hostWireId = r.hostWireId;
        m.typeName = r.typeName;
        m.name = r.name;
        break;
    }
    case MESSAGE_NODE_REPEAT_HOST_REPLY:
        for (const auto& pair : readAs<MessageNodeRepeatHostReply>(reader).pairs)
            m.hosts.emplace_back(pair.hostGuid, pair.guid);
        break;
    case MESSAGE_NODE_HOST_CHANGE: {
        const auto r = readAs<MessageNodeHostChange>(reader);
        m.wireId = r.wireId;
        m.hostWireId = r.hostWireId;
        break;
    }
    case MESSAGE_NODE_DELETE_BY_GUID: {
        const auto r = readAs<MessageNodeDeleteByGuid>(reader);
        m.guid = r.guid;
        m.value = r.reason;
        break;
    }
    case MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE: {
        const auto r = readAs<MessageAttributeSimpleIntroduce>(reader);
        m.wireId = r.wireId;
        m.hostWireId = r.nodeWireId;
        m.value = r.typeId;
        m.name = r.name;
        m.bytes = r.value;
        break;
    }
    case MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID: {
        const auto r = readAs<MessageAttributeIntroduceOnlyId>(reader);
        m.wireId = r.wireId;
        m.hostWireId = r.nodeWireId;
        m.value = r.typeId;
        m.name = r.name;
        break;
    }
    case MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL: {
        const auto r = readAs<MessageAttributeVectorIntroduceFull>(reader);
        m.wireId = r.wireId;
        m.hostWireId = r.nodeWireId;
        m.value = r.elementCount;
        m.name = r.name;
        m.bytes = r.elements;
        break;
    }
    case MESSAGE_ATTRIBUTE_SIMPLE_CHANGE: {
        const auto r = readAs<MessageAttributeSimpleChange>(reader);
        m.wireId = r.wireId;
        m.bytes = r.value;
        break;
    }
    case MESSAGE_ATTRIBUTE_LOCK: {
        const auto r = readAs<MessageAttributeLock>(reader);
        m.wireId = r.wireId;
        m.value = r.connectionId;
        break;
    }
    case MESSAGE_ATTRIBUTE_UNLOCK:
        m.wireId = readAs<MessageAttributeUnlock>(reader).wireId;
        break;
    case MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT: {
        const auto r = readAs<MessageAttributeVectorElementInsert>(reader);
        m.wireId = r.wireId;
        m.value = r.index;
        m.bytes = r.value;
        break;
    }
    case MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED: {
        const auto r = readAs<MessageAttributeVectorElementChanged>(reader);
        m.wireId = r.wireId;
        m.value = r.index;
        m.bytes = r.value;
        break;
    }
    case MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED: {
        const auto r = readAs<MessageAttributeVectorElementErased>(reader);
        m.wireId = r.wireId;
        m.value = r.index;
        break;
    }
    case MESSAGE_ATTRIBUTE_VECTOR_CHANGE: {
        const auto r = readAs<MessageAttributeVectorChanged>(reader);
        m.wireId = r.wireId;
        m.value = r.elementCount;
        m.bytes = r.elements;
        break;
    }
    case MESSAGE_TRANSACTION_BEGIN:
        m.transactionId = readAs<MessageTransactionBegin>(reader).transactionId;
        break;
    case MESSAGE_TRANSACTION_END: {
        const auto r = readAs<MessageTransactionEnd>(reader);
        m.transactionId = r.transactionId;
        m.value = static_cast<uint32_t>(r.validate);
        break;
    }
    case MESSAGE_TRANSACTION_RESPONSE: {
        const auto r = readAs<MessageTransactionResponse>(reader);
        m.transactionId = r.transactionId;
        m.value = static_cast<uint32_t>(r.status);
        m.code = r.errorCode;
        m.text = r.errorText;
        break;
    }
    case MESSAGE_DOCUMENT_CONNECTION_ACTIVE:
        m.wireId = readAs<MessageDocumentConnectionActive>(reader).documentWireId;
        break;
    case MESSAGE_DOCUMENT_BEGIN:
    case MESSAGE_DOCUMENT_END:
        break;
    case MESSAGE_ASSET_SET_RESPONSE: {
        const auto r = readAs<MessageAssetSetResponse>(reader);
        m.value = r.status;
        m.offset = r.offset;
        m.wireId = r.sequenceNumber;
        break;
    }
    case MESSAGE_ASSET_DOWNLOAD_RESPONSE: {
        const auto r = readAs<MessageAssetDownloadResponse>(reader);
        m.wireId = r.requestId;
        m.value = r.errorCode;
        m.text = r.errorText;
        break;
    }
    case MESSAGE_FLUSH_RESPONSE:
        m.value = static_cast<uint32_t>(readAs<MessageFlushResponse>(reader).flushId);
        break;
    default:
        throw std::invalid_argument("SyncTestClient: no decoder for type " + std::to_string(type));
    }
    return m;
}

} // namespace TestSupport
