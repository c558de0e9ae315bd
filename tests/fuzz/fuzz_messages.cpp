// Feeds arbitrary bundles to the message readers the way a channel decodes them: the first byte picks the
// protocol version, the rest is the bundle. Every identifier is mapped to its class through the message type
// table. Each decoded message is written again; the written form must decode and re-encode to the same
// bytes. Any crash, sanitizer report or unstable re-encoding is a finding.

#include "protocol/MessageAssetDownload.h"
#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageAttributeDelete.h"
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
#include "protocol/MessageAttributeVectorIntroduceOnlyId.h"
#include "protocol/MessageConnectionShutdown.h"
#include "protocol/MessageDeliverNodeEvent.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentChangePassword.h"
#include "protocol/MessageDocumentChangeResponse.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentDelete.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageDocumentInfoUpdate.h"
#include "protocol/MessageDocumentJSONImport.h"
#include "protocol/MessageDocumentJSONImportResponse.h"
#include "protocol/MessageDocumentJSONRequest.h"
#include "protocol/MessageDocumentJSONResponse.h"
#include "protocol/MessageDocumentLoadFromStorage.h"
#include "protocol/MessageDocumentNew.h"
#include "protocol/MessageDocumentNewResponse.h"
#include "protocol/MessageDocumentRequestListAll.h"
#include "protocol/MessageDocumentSaveToStorage.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentSubscribeResponse.h"
#include "protocol/MessageDocumentUnsubscribe.h"
#include "protocol/MessageDocumentVerifyPassword.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageFlushResponse.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnect.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageHandShakeCredentialsSend.h"
#include "protocol/MessageHandShakeInitKey.h"
#include "protocol/MessageHandShakeReconnect.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageNodeDelete.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageNodeRepeatHostQuery.h"
#include "protocol/MessageNodeRepeatHostReply.h"
#include "protocol/MessageQuillonMigrationsList.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace Korrin;

using Creator = std::function<std::unique_ptr<MessageObject>(MessageType)>;

// Serves the classes whose objects start out the same for every identifier, so the type is
// ignored. M needs a default constructor and must derive from MessageObject for the returned
// pointer to convert.
template <typename M>
Creator creator()
{
    return [](MessageType) { return std::make_unique<M>(); };
}

// The classes built here, by the class name the type table gives for each identifier.
const std::map<std::string, Creator>& classCreators()
{
    // The keys must be spelled exactly as messageClass in the type table. A class missing here, or
    // misspelled, causes no error: createMessage returns null, the rest of the bundle is dropped
    // and the class goes untested, so a new message class needs an entry. The map is built once,
    // on first use, and serves all later inputs.
    static const std::map<std::string, Creator> creators = {
        {"MessageNodeIntroduce",
         [](MessageType type) {
             // The one entry that hands the identifier on. The message writes its own identifier,
             // and decodeWritten requires the one it was decoded under, so an object left at its
             // default type could come back under another identifier and abort the run.
             auto m = std::make_unique<MessageNodeIntroduce>();
             m->type = type; // as the channel's handler for that identifier holds it
             return std::unique_ptr<MessageObject>(std::move(m));
         }},
        {"MessageNodeHostChange", creator<MessageNodeHostChange>()},
        {"MessageNodeDelete", creator<MessageNodeDelete>()},
        {"MessageNodeDeleteByGuid", creator<MessageNodeDeleteByGuid>()},
        {"MessageNodeRepeatHostQuery", creator<MessageNodeRepeatHostQuery>()},
        {"MessageNodeRepeatHostReply", creator<MessageNodeRepeatHostReply>()},
        {"MessageDeliverNodeEvent", creator<MessageDeliverNodeEvent>()},
        {"MessageAttributeSimpleIntroduce", creator<MessageAttributeSimpleIntroduce>()},
        {"MessageAttributeIntroduceOnlyId", creator<MessageAttributeIntroduceOnlyId>()},
        {"MessageAttributeDelete", creator<MessageAttributeDelete>()},
        {"MessageAttributeSimpleChange", creator<MessageAttributeSimpleChange>()},
        {"MessageAttributeLock", creator<MessageAttributeLock>()},
        {"MessageAttributeUnlock", creator<MessageAttributeUnlock>()},
        {"MessageAttributeVectorIntroduceFull", creator<MessageAttributeVectorIntroduceFull>()},
        {"MessageAttributeVectorIntroduceOnlyId", creator<MessageAttributeVectorIntroduceOnlyId>()},
        {"MessageAttributeVectorElementInsert", creator<MessageAttributeVectorElementInsert>()},
        {"MessageAttributeVectorElementChanged", creator<MessageAttributeVectorElementChanged>()},
        {"MessageAttributeVectorChanged", creator<MessageAttributeVectorChanged>()},
        {"MessageAttributeVectorElementErased", creator<MessageAttributeVectorElementErased>()},
        {"MessageTransactionResponse", creator<MessageTransactionResponse>()},
        {"MessageDocumentConnectionActive", creator<MessageDocumentConnectionActive>()},
        {"MessageDocumentBegin", creator<MessageDocumentBegin>()},
        {"MessageDocumentEnd", creator<MessageDocumentEnd>()},
        {"MessageDocumentSubscribe", creator<MessageDocumentSubscribe>()},
        {"MessageDocumentUnsubscribe", creator<MessageDocumentUnsubscribe>()},
        {"MessageDocumentRequestListAll", creator<MessageDocumentRequestListAll>()},
        {"MessageDocumentInfoList", creator<MessageDocumentInfoList>()},
        {"MessageDocumentNew", creator<MessageDocumentNew>()},
        {"MessageDocumentNewResponse", creator<MessageDocumentNewResponse>()},
        {"MessageDocumentChangeState", creator<MessageDocumentChangeState>()},
        {"MessageDocumentLoadFromStorage", creator<MessageDocumentLoadFromStorage>()},
        {"MessageDocumentSaveToStorage", creator<MessageDocumentSaveToStorage>()},
        {"MessageDocumentSubscribeResponse", creator<MessageDocumentSubscribeResponse>()},
        {"MessageDocumentChangePassword", creator<MessageDocumentChangePassword>()},
        {"MessageDocumentVerifyPassword", creator<MessageDocumentVerifyPassword>()},
        {"MessageDocumentChangeResponse", creator<MessageDocumentChangeResponse>()},
        {"MessageDocumentJSONRequest", creator<MessageDocumentJSONRequest>()},
        {"MessageDocumentJSONResponse", creator<MessageDocumentJSONResponse>()},
        {"MessageDocumentJSONImport", creator<MessageDocumentJSONImport>()},
        {"MessageDocumentJSONImportResponse", creator<MessageDocumentJSONImportResponse>()},
        {"MessageDocumentChangeName", creator<MessageDocumentChangeName>()},
        {"MessageDocumentDelete", creator<MessageDocumentDelete>()},
        {"MessageDocumentInfoUpdate", creator<MessageDocumentInfoUpdate>()},
        {"MessageHandShakeConnect", creator<MessageHandShakeConnect>()},
        {"MessageHandShakeReconnect", creator<MessageHandShakeReconnect>()},
        {"MessageHandShakeConnectResponse", creator<MessageHandShakeConnectResponse>()},
        {"MessageHandShakeSetToken", creator<MessageHandShakeSetToken>()},
        {"MessageHandShakeSetConnectionId", creator<MessageHandShakeSetConnectionId>()},
        {"MessageHandShakeInitKey", creator<MessageHandShakeInitKey>()},
        {"MessageHandShakeCredentialsSend", creator<MessageHandShakeCredentialsSend>()},
        {"MessageHandShakeCredentialsResponse", creator<MessageHandShakeCredentialsResponse>()},
        {"MessageConnectionShutdown", creator<MessageConnectionShutdown>()},
        {"MessageHandShakeConfig", creator<MessageHandShakeConfig>()},
        {"MessageQuillonMigrationsList", creator<MessageQuillonMigrationsList>()},
        {"MessageAssetDownload", creator<MessageAssetDownload>()},
        {"MessageAssetDownloadResponse", creator<MessageAssetDownloadResponse>()},
        {"MessageFlush", creator<MessageFlush>()},
        {"MessageFlushResponse", creator<MessageFlushResponse>()},
    };
    return creators;
}

// A fresh message for the identifier, or null when the table names no class built here.
std::unique_ptr<MessageObject> createMessage(MessageType type)
{
    // Two lookups: identifier to class name, then class name to creator. The name is tested before
    // the search because a null pointer cannot become the std::string key. The type goes along
    // with the call for the creator that stores it.
    const MessageTypeInfo* info = messageTypeInfo(type);
    if (!info || !info->messageClass)
        return nullptr;
    const auto& creators = classCreators();
    const auto it = creators.find(info->messageClass);
    return it == creators.end() ? nullptr : it->second(type);
}

// Aborts rather than throws, because the main loop calls it inside a try block whose catch takes
// exceptions for malformed input, and a thrown finding would be lost there. An assert would vanish
// under NDEBUG.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Each message goes into a fresh bundle, so the result holds this message alone, starting with the
// identifier that write puts out itself. The version must be the one the message was read under,
// or the comparison would be between two protocol forms.
QByteArray encode(const MessageObject& message, unsigned int version)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, version);
    message.write(writer);
    return bundle.bytes();
}

// Decodes one written message of the given type; it must use exactly the written bytes.
std::unique_ptr<MessageObject> decodeWritten(const QByteArray& bytes, MessageType type, unsigned int version)
{
    const Brisko::BundleCore bundle(bytes);
    MessageReader reader(bundle, nullptr, version);
    // The identifier is read first because the message's own read starts just behind it, the same
    // order as in the main loop.
    require(reader.readMessageType() == type);
    // Not null: the type comes from a message that createMessage has already built for this same
    // input.
    auto message = createMessage(type);
    message->read(reader);
    // A byte left over means that read and write disagree about the length of the message; in a
    // bundle of several messages the next identifier would then be read from the wrong place.
    require(reader.atEnd());
    return message;
}

// Written once, a message's form is fixed: reading and writing it again gives the same bytes.
void checkStableEncoding(const MessageObject& message, MessageType type, unsigned int version)
{
    QByteArray first;
    // This try covers only the first encoding, and only invalid_argument. A decoded text can grow:
    // an invalid byte such as FF becomes U+FFFD, which takes three bytes in UTF-8. A refusal of
    // the second encoding is not accepted, because the same message has already been written once.
    try {
        first = encode(message, version);
    } catch (const std::invalid_argument&) {
        return; // a decoded text whose re-encoding outgrows its limit (invalid UTF-8 widened) is refused
    }
    try {
        const auto again = decodeWritten(first, type, version);
        // The comparison is with the first encoding, not with the input, which may hold a form
        // that no writer produces, such as invalid UTF-8. The path is input to message, message to
        // first, first to again, and again to bytes that must equal first.
        require(encode(*again, version) == first);
    } catch (const std::exception&) {
        std::abort(); // what a writer produced must read back
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The version byte must exist before data[0] is read. An input of one byte goes on with an
    // empty bundle.
    if (size < 1)
        return 0;
    const QList<QByteArray> protocols = supportedProtocols();
    // The remainder maps every byte value to a listed protocol: with three of them, byte 7 gives 7
    // % 3 = 1, the second in the list. The list must not be empty. Changing its length or order
    // changes the version that an existing corpus file selects.
    const unsigned int version = unsigned(versionInt(protocols[data[0] % protocols.size()]));
    const Brisko::BundleCore bundle(QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)));
    MessageReader reader(bundle, nullptr, version);
    // Exceptions from reading end the input without a finding, but the messages decoded before the
    // malformed one have been checked by then, because each goes through checkStableEncoding
    // before the next identifier is read.
    try {
        while (!reader.atEnd()) {
            const MessageType type = reader.readMessageType();
            auto message = createMessage(type);
            if (!message)
                return 0; // an unknown identifier rejects the bundle
            // Taken after the identifier, so it marks the start of the body. A message without a
            // body leaves the offset unchanged, which the >= in the check allows; the offset must
            // not move backwards or past the end of the bundle.
            const uint32_t before = reader.offset();
            message->read(reader);
            require(reader.offset() >= before && reader.offset() <= bundle.size());
            checkStableEncoding(*message, type, version);
        }
    } catch (const std::exception&) {
        // A malformed bundle is rejected; only a crash or an unstable encoding is a finding.
    }
    return 0;
}
