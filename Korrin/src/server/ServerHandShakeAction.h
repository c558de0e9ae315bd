#pragma once

#include "protocol/Action.h"

namespace Korrin {

class ServerHandShakeHandler;

// Base of the server's handshake-stream actions: perform runs once the whole bundle is decoded;
// false ends the handshake and drops the bundle's remaining actions.
class ServerHandShakeAction : public Action
{
public:
    ~ServerHandShakeAction() override;

    virtual bool perform(ServerHandShakeHandler& handler) = 0;
};

} // namespace Korrin
