/*
 * Carries the answer to a download request; both directions ask hasErrorText about their own
 * connection's version, so they agree on whether the last field exists.
 */
#include "protocol/MessageAssetDownloadResponse.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

namespace Korrin {

bool MessageAssetDownloadResponse::hasErrorText(unsigned int protocolVersion)
{
    // Strictly greater: a connection at exactly kProtocol_3_1_0 has no text.
    return protocolVersion > kProtocol_3_1_0;
}

void MessageAssetDownloadResponse::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    requestId = in.readUInt32();
    errorCode = in.readUInt32();
    // Without the field, the text is cleared so that a reused message keeps nothing from an
    // earlier read.
    if (hasErrorText(reader.protocolVersion()))
        in.readString(errorText, kMaxErrorTextLength);
    else
        errorText.clear();
}

void MessageAssetDownloadResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ASSET_DOWNLOAD_RESPONSE);
    auto& out = writer.bundleWriter();
    out.write(requestId);
    out.write(errorCode);
    if (hasErrorText(writer.protocolVersion()))
        out.writeTruncated(errorText, kMaxErrorTextLength);
}

} // namespace Korrin
