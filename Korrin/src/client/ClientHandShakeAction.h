#pragma once

#include "protocol/Action.h"

namespace Korrin {

class ClientHandShakeHandler;

// A handshake message received by the client, with its handling.
class ClientHandShakeAction : public Action
{
public:
    ~ClientHandShakeAction() override;
    virtual void perform(ClientHandShakeHandler& handler) = 0;
};

} // namespace Korrin
