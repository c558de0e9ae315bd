#pragma once

#include "protocol/MessageDocumentPasswordRequest.h"

namespace Korrin {

// 408, client to server: saves a document to storage; answered by 412.
class MessageDocumentSaveToStorage : public MessageDocumentPasswordRequest
{
public:
    MessageDocumentSaveToStorage() : MessageDocumentPasswordRequest(MESSAGE_DOCUMENT_SAVE_TO_STORAGE) {}
};

} // namespace Korrin
