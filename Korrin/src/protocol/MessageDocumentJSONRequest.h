#pragma once

#include "protocol/MessageDocumentPasswordRequest.h"

namespace Korrin {

// 413, client to server: asks for a document exported as JSON; answered by 414.
class MessageDocumentJSONRequest : public MessageDocumentPasswordRequest
{
public:
    MessageDocumentJSONRequest() : MessageDocumentPasswordRequest(MESSAGE_DOCUMENT_JSON_REQUEST) {}
};

} // namespace Korrin
