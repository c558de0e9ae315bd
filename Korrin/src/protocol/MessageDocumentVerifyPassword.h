#pragma once

#include "protocol/MessageDocumentPasswordRequest.h"

namespace Korrin {

// 411, client to server: checks a document password; answered by 412.
class MessageDocumentVerifyPassword : public MessageDocumentPasswordRequest
{
public:
    MessageDocumentVerifyPassword() : MessageDocumentPasswordRequest(MESSAGE_DOCUMENT_VERIFY_PASSWORD) {}
};

} // namespace Korrin
