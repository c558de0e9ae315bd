#pragma once

#include "protocol/MessageDocumentPasswordRequest.h"

namespace Korrin {

// 407, client to server: reloads a document from storage; answered by 412.
class MessageDocumentLoadFromStorage : public MessageDocumentPasswordRequest
{
public:
    MessageDocumentLoadFromStorage() : MessageDocumentPasswordRequest(MESSAGE_DOCUMENT_LOAD_FROM_STORAGE) {}
};

} // namespace Korrin
