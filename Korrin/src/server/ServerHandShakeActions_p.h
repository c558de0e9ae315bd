#pragma once

#include "protocol/ActionT.h"
#include "protocol/MessageHandShakeConnect.h"
#include "protocol/MessageHandShakeCredentialsSend.h"
#include "protocol/MessageHandShakeInitKey.h"
#include "protocol/MessageHandShakeReconnect.h"
#include "protocol/MessageQuillonMigrationsList.h"
#include "server/ServerHandShakeAction.h"

namespace Korrin {

// The five messages a client sends on the handshake stream, each handed to the handler.

class ServerActionHandShakeInitKey : public ActionT<MessageHandShakeInitKey, ServerHandShakeAction>
{
public:
    bool perform(ServerHandShakeHandler& handler) override;
};

class ServerActionHandShakeConnect : public ActionT<MessageHandShakeConnect, ServerHandShakeAction>
{
public:
    bool perform(ServerHandShakeHandler& handler) override;
};

class ServerActionHandShakeReconnect : public ActionT<MessageHandShakeReconnect, ServerHandShakeAction>
{
public:
    bool perform(ServerHandShakeHandler& handler) override;
};

class ServerActionHandShakeCredentialsSend
    : public ActionT<MessageHandShakeCredentialsSend, ServerHandShakeAction>
{
public:
    bool perform(ServerHandShakeHandler& handler) override;
};

class ServerActionQuillonMigrationsList : public ActionT<MessageQuillonMigrationsList, ServerHandShakeAction>
{
public:
    bool perform(ServerHandShakeHandler& handler) override;
};

} // namespace Korrin
