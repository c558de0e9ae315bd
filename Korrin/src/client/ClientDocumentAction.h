#pragma once

#include "protocol/Action.h"

namespace Korrin {

class ClientDocumentHandler;

// A document-stream message received by the client, with its handling.
class ClientDocumentAction : public Action
{
public:
    ~ClientDocumentAction() override;
    virtual void perform(ClientDocumentHandler& handler) = 0;
};

} // namespace Korrin
