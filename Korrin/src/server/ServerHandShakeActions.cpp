#include "server/ServerHandShakeActions_p.h"

#include "server/ServerHandShakeHandler.h"

namespace Korrin {

bool ServerActionHandShakeInitKey::perform(ServerHandShakeHandler& handler)
{
    // A length-and-bytes comparison: the key is a public protocol marker, not a secret.
    const bool equal = m_message.key == MessageHandShakeInitKey::defaultKey();
    handler.initKeyReceived(equal);
    return equal;
}

bool ServerActionHandShakeConnect::perform(ServerHandShakeHandler& handler)
{
    handler.processHandShakeConnect(m_message);
    return true;
}

bool ServerActionHandShakeReconnect::perform(ServerHandShakeHandler& handler)
{
    handler.processHandShakeReconnect(m_message);
    return true;
}

bool ServerActionHandShakeCredentialsSend::perform(ServerHandShakeHandler& handler)
{
    return handler.processConnectionCredentialsSend(m_message);
}

bool ServerActionQuillonMigrationsList::perform(ServerHandShakeHandler& handler)
{
    handler.processQuillonMigrationsList(m_message);
    return true;
}

} // namespace Korrin
