/*
 * Speaks the sync protocol to a server as a bare client and records what comes back, without
 * building any document from it. The transport hands every bundle to receiveData, which decodes it
 * message by message through a table of decoders and appends it to m_bundles. The wait and query
 * methods only search that record, so they also find what arrived before they were called. The
 * handshake on stream 0 comes first, because it settles the protocol version used to decode later
 * messages and the token that logIn checks for; transaction responses are looked for on stream 2.
 */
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
#include "video/MessageVideoStreamStart.h"
#include "video/MessageVideoStreamStop.h"

#include "brisko/BundleCore.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace TestSupport {

using namespace Korrin;

SyncTestClient::SyncTestClient(std::shared_ptr<Tolvik::TransportManager> transport)
    : m_transport(std::move(transport))
{
    // The transport gets a plain pointer to this object, which the destructor has to take back.
    m_transport->setAllReceivers(this);
}

std::unique_ptr<SyncTestClient> SyncTestClient::inProcess(KorrinServer& server)
{
    auto client = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("sync-test-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("sync-test-server-end"));
    client->setPeer(serverEnd);
    serverEnd->setPeerAddress("in-process");
    // The client registers as receiver in its constructor, so it is listening before
    // connectTransport lets the server send its first message.
    std::unique_ptr<SyncTestClient> peer(new SyncTestClient(client));
    server.connectTransport(serverEnd);
    return peer;
}

std::unique_ptr<SyncTestClient> SyncTestClient::tcp(const QUrl& url)
{
    auto client = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("sync-test-client"), false);
    std::unique_ptr<SyncTestClient> peer(new SyncTestClient(client));
    // Connecting comes last for the same reason as in inProcess: the receiver is already set when
    // the first bytes can arrive.
    client->init(url);
    return peer;
}

SyncTestClient::~SyncTestClient()
{
    // Receivers are cleared before the close, so nothing that the closing sets off is delivered to
    // an object that is being destroyed.
    m_transport->setAllReceivers(nullptr);
    m_transport->close();
}

// Closes the transport but keeps the receiver and the record, so messages() and waitForClosed()
// still work afterwards.
void SyncTestClient::close()
{
    m_transport->close();
}

// Sends the whole handshake as one bundle without waiting for the answers in between. The parts
// are written in protocol order, with the credentials last.
bool SyncTestClient::logIn(const QList<QByteArray>& protocols, const QMap<QByteArray, uint32_t>& migrations)
{
    HandShakePeer::Script script;
    script.initKey().connect(protocols);
    // An empty map leaves the migrations message out, so the server sees a client that does not
    // mention them.
    if (!migrations.isEmpty())
        script.migrations(migrations);
    script.credentials({});
    send(0, script.bytes());
    // The response alone is not a success, since it can also carry a refusal; a token must have
    // been recorded too. It is tested as soon as the response is seen, so it must have come in an
    // earlier message or in the same bundle.
    return waitForMessage(0, MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE) && !m_token.isEmpty();
}

// Works like logIn with empty credentials beside the login token, and offers a single fixed
// protocol version. The token sent here is the account's, while m_token is the one the server
// hands out for reconnecting.
bool SyncTestClient::logInWithToken(const QString& loginToken)
{
    send(0, HandShakePeer::Script().initKey().connect({"3.2.0"}).credentials({}, loginToken).bytes());
    return waitForMessage(0, MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE) && !m_token.isEmpty();
}

// Use a new client for this. Both the wait and the loop take the first connect response on stream
// 0, so the response of an earlier handshake on the same client would decide the result.
bool SyncTestClient::reconnect(const QByteArray& token)
{
    send(0, HandShakePeer::Script().reconnect(token).bytes());
    if (!waitForMessage(0, MESSAGE_HAND_SHAKE_CONNECT_RESPONSE))
        return false;
    // The answer is judged by its number, so a connect response with any value but 2 counts as a
    // failed reconnect.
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
    // Joins the bundles of one stream in the order of arrival. The result is a copy, so it stays
    // as it is while more bundles come in; call again to see them.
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

std::optional<SyncTestClient::Message> SyncTestClient::waitForTransactionResponse(uint64_t transactionId,
                                                                                 std::chrono::milliseconds timeout) const
{
    // Stays empty when the time runs out, which is how the caller tells a missing response from
    // one that reports an error.
    std::optional<Message> response;
    waitFor(
        [&] {
            for (const Message& m : messages(2)) {
                // The id is compared as well as the type, because several transactions may have
                // been answered: with responses to 7 and 8 on record, asking for 8 skips the
                // first.
                if (m.type == MESSAGE_TRANSACTION_RESPONSE && m.transactionId == transactionId) {
                    response = m;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return response;
}

// A message of the type that is already on record ends the wait at once. To wait for a second one,
// count the entries in types() instead.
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
            // Both end states count, so the result does not tell a closed transport from a lost
            // one.
            return m_transport->state() == Tolvik::TransportManager::STATE_CLOSED ||
                   m_transport->state() == Tolvik::TransportManager::STATE_LOST;
        },
        timeout);
}

void SyncTestClient::receiveData(int stream, const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    // Starts from the version settled so far. decode() changes it on the reader when this very
    // bundle holds the connect response.
    MessageReader reader(bundle, nullptr, m_protocolVersion);
    Bundle decoded;
    decoded.stream = stream;
    decoded.bytes = bytes;
    // A message that cannot be decoded ends the bundle, because the place where the next one
    // starts is then unknown. Those before it are kept: if the second of three messages fails, the
    // record has one message and m_decodeError has the reason. A later failure overwrites the text
    // of an earlier one.
    try {
        while (!reader.atEnd()) {
            const uint32_t type = reader.readMessageType();
            decoded.messages.push_back(decode(stream, type, reader));
        }
    } catch (const std::exception& e) {
        m_decodeError = QString::fromUtf8(e.what());
    }
    // The bundle is stored even after a failure, with its raw bytes, and only once it is read
    // through, so a search never meets a half-decoded one.
    m_bundles.push_back(std::move(decoded));
}

namespace {

// A shutdown's reason is its text; a deletion's reason is a number.
template <typename T>
concept TextReason = std::is_same_v<decltype(T::reason), QString>;

// Reads a message of type T and copies into the record every member it has, each into the field of the same
// meaning whatever the message calls it; a member a message does not have leaves its field at the default.
template <typename T>
void decodeAs(MessageReader& reader, SyncTestClient::Message& m)
{
    // Each test below is settled at compile time for T, and a branch whose member T lacks is not
    // compiled. Within an else-if chain the first member found wins, so the order of the branches
    // matters. A simple attribute's introduction, for example, puts its wireId into wireId,
    // nodeWireId into hostWireId, its value into bytes and its typeId into value.
    T r;
    r.read(reader);
    // The id by which the message is recognised. Only one is kept, so a message that has both a
    // wireId and a requestId loses the latter.
    if constexpr (requires { r.wireId; })
        m.wireId = r.wireId;
    else if constexpr (requires { r.documentWireId; })
        m.wireId = r.documentWireId;
    else if constexpr (requires { r.requestId; })
        m.wireId = r.requestId;
    else if constexpr (requires { r.sequenceNumber; })
        m.wireId = r.sequenceNumber;
    // The wire id of what the subject hangs on: the parent for a node, the node for an attribute.
    if constexpr (requires { r.hostWireId; })
        m.hostWireId = r.hostWireId;
    else if constexpr (requires { r.nodeWireId; })
        m.hostWireId = r.nodeWireId;
    // From here to the pairs the tests stand alone, since each member has a field to itself and a
    // message may have several of them.
    if constexpr (requires { r.guid; })
        m.guid = r.guid;
    if constexpr (requires { r.name; })
        m.name = r.name;
    if constexpr (requires { r.typeName; })
        m.typeName = r.typeName;
    if constexpr (requires { r.transactionId; })
        m.transactionId = r.transactionId;
    if constexpr (requires { r.offset; })
        m.offset = r.offset;
    if constexpr (requires { r.protocol; })
        m.protocol = r.protocol;
    if constexpr (requires { r.pairs; }) {
        // Each entry has the host's guid first and the node's own guid second.
        for (const auto& pair : r.pairs)
            m.hosts.emplace_back(pair.hostGuid, pair.guid);
    }
    // The serialized value or elements.
    if constexpr (requires { r.elements; })
        m.bytes = r.elements;
    else if constexpr (requires { r.token; })
        m.bytes = r.token;
    else if constexpr (requires { r.value; })
        m.bytes = r.value;
    // The one number a message carries besides its ids; a transaction response's error code has a field
    // of its own beside its status, the other messages' error code is their number.
    if constexpr (requires { r.elementCount; })
        m.value = r.elementCount;
    else if constexpr (requires { r.index; })
        m.value = r.index;
    else if constexpr (requires { r.typeId; })
        m.value = r.typeId;
    else if constexpr (requires { r.connectionId; })
        m.value = static_cast<uint32_t>(r.connectionId);
    else if constexpr (requires { r.status; })
        m.value = static_cast<uint32_t>(r.status);
    else if constexpr (requires { r.accepted; })
        m.value = static_cast<uint32_t>(r.accepted);
    else if constexpr (requires { r.validate; })
        m.value = static_cast<uint32_t>(r.validate);
    else if constexpr (requires { r.flushId; })
        m.value = static_cast<uint32_t>(r.flushId);
    else if constexpr (requires { r.errorCode; })
        m.value = static_cast<uint32_t>(r.errorCode);
    else if constexpr (requires { r.reason; } && !TextReason<T>)
        m.value = static_cast<uint32_t>(r.reason);
    // When both members exist, the chain above has reached status before errorCode, so the code
    // would be lost without its own field.
    if constexpr (requires { r.status; } && requires { r.errorCode; })
        m.code = r.errorCode;
    // The message's text.
    if constexpr (requires { r.message; })
        m.text = r.message;
    else if constexpr (requires { r.errorText; })
        m.text = r.errorText;
    else if constexpr (TextReason<T>)
        m.text = r.reason;
}

using Decoder = void (*)(MessageReader&, SyncTestClient::Message&);

// Every message a server sends, and how it is read; a message without a body has no decoder.
constexpr std::pair<uint32_t, Decoder> kDecoders[] = {
    {MESSAGE_HAND_SHAKE_CONNECT_RESPONSE, &decodeAs<MessageHandShakeConnectResponse>},
    {MESSAGE_HAND_SHAKE_CONFIG, &decodeAs<MessageHandShakeConfig>},
    {MESSAGE_HAND_SHAKE_SET_CONNECTION_ID, &decodeAs<MessageHandShakeSetConnectionId>},
    {MESSAGE_HAND_SHAKE_SET_TOKEN, &decodeAs<MessageHandShakeSetToken>},
    {MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE, &decodeAs<MessageHandShakeCredentialsResponse>},
    {MESSAGE_CONNECTION_SHUTDOWN, &decodeAs<MessageConnectionShutdown>},
    {MESSAGE_NODE_INTRODUCE_ROOT, &decodeAs<MessageNodeIntroduce>},
    {MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT, &decodeAs<MessageNodeIntroduce>},
    {MESSAGE_NODE_INTRODUCE, &decodeAs<MessageNodeIntroduce>},
    {MESSAGE_NODE_REPEAT_HOST_REPLY, &decodeAs<MessageNodeRepeatHostReply>},
    {MESSAGE_NODE_HOST_CHANGE, &decodeAs<MessageNodeHostChange>},
    {MESSAGE_NODE_DELETE_BY_GUID, &decodeAs<MessageNodeDeleteByGuid>},
    {MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, &decodeAs<MessageAttributeSimpleIntroduce>},
    {MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID, &decodeAs<MessageAttributeIntroduceOnlyId>},
    {MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL, &decodeAs<MessageAttributeVectorIntroduceFull>},
    {MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, &decodeAs<MessageAttributeSimpleChange>},
    {MESSAGE_ATTRIBUTE_LOCK, &decodeAs<MessageAttributeLock>},
    {MESSAGE_ATTRIBUTE_UNLOCK, &decodeAs<MessageAttributeUnlock>},
    {MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT, &decodeAs<MessageAttributeVectorElementInsert>},
    {MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED, &decodeAs<MessageAttributeVectorElementChanged>},
    {MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED, &decodeAs<MessageAttributeVectorElementErased>},
    {MESSAGE_ATTRIBUTE_VECTOR_CHANGE, &decodeAs<MessageAttributeVectorChanged>},
    {MESSAGE_TRANSACTION_BEGIN, &decodeAs<MessageTransactionBegin>},
    {MESSAGE_TRANSACTION_END, &decodeAs<MessageTransactionEnd>},
    {MESSAGE_TRANSACTION_RESPONSE, &decodeAs<MessageTransactionResponse>},
    {MESSAGE_DOCUMENT_CONNECTION_ACTIVE, &decodeAs<MessageDocumentConnectionActive>},
    {MESSAGE_DOCUMENT_BEGIN, nullptr},
    {MESSAGE_DOCUMENT_END, nullptr},
    {MESSAGE_ASSET_SET_RESPONSE, &decodeAs<MessageAssetSetResponse>},
    {MESSAGE_ASSET_DOWNLOAD_RESPONSE, &decodeAs<MessageAssetDownloadResponse>},
    {MESSAGE_FLUSH_RESPONSE, &decodeAs<MessageFlushResponse>},
    {MESSAGE_VIDEO_STREAM_START, &decodeAs<MessageVideoStreamStart>},
    {MESSAGE_VIDEO_STREAM_STOP, &decodeAs<MessageVideoStreamStop>},
};

} // namespace

// Turns one message into a record and applies what the handshake messages change for the client.
// The type has already been read, so the reader stands at the message's body.
SyncTestClient::Message SyncTestClient::decode(int stream, uint32_t type, MessageReader& reader)
{
    const auto entry = std::find_if(std::begin(kDecoders), std::end(kDecoders),
                                    [type](const auto& e) { return e.first == type; });
    // Without a decoder the length of the body is unknown and reading cannot go on. The exception
    // ends up in receiveData, which stores its text. A new server message therefore needs a row in
    // kDecoders.
    if (entry == std::end(kDecoders))
        throw std::invalid_argument("SyncTestClient: no decoder for type " + std::to_string(type));
    Message m;
    m.stream = stream;
    m.type = type;
    // A type listed with a null decoder has no body to read; its record holds just the stream and
    // the type.
    if (entry->second)
        entry->second(reader, m);
    // What the handshake settles holds for the rest of the connection: the protocol of the messages
    // that follow and the reconnect token.
    if (type == MESSAGE_HAND_SHAKE_CONNECT_RESPONSE && m.value != uint32_t(MessageHandShakeConnectResponse::Refused)) {
        // The version is set in two places: the member serves the readers of later bundles, the
        // reader serves the messages that follow in this one. A refused connection leaves both as
        // they were.
        m_protocolVersion = static_cast<unsigned int>(versionInt(m.protocol));
        reader.setProtocolVersion(m_protocolVersion);
    }
    // decodeAs has put the message's token into bytes, and it is kept here so that logIn can check
    // it and a test can pass it to reconnect().
    if (type == MESSAGE_HAND_SHAKE_SET_TOKEN)
        m_token = m.bytes;
    return m;
}

} // namespace TestSupport
