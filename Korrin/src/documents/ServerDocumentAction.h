#pragma once

#include "protocol/Action.h"

namespace Korrin {

class ServerDocumentHandler;

// A request of the document channel: reads its message from the bundle, then, once the whole
// bundle has been decoded, performs the request against the client's document handler.
class ServerDocumentAction : public Action
{
public:
    ~ServerDocumentAction() override;

    virtual void perform(ServerDocumentHandler& handler) = 0;
};

} // namespace Korrin
