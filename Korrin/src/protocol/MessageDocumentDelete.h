#pragma once

#include "protocol/MessageDocumentPasswordRequest.h"

namespace Korrin {

// 421, client to server: deletes a document; answered by 412.
class MessageDocumentDelete : public MessageDocumentPasswordRequest
{
public:
    MessageDocumentDelete() : MessageDocumentPasswordRequest(MESSAGE_DOCUMENT_DELETE) {}
};

} // namespace Korrin
