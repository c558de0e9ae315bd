#include "sync/ServerDocumentConnection.h"

// The permission checks of a client's incoming changes.

namespace Korrin {

bool ServerDocumentConnection::isAllowed(MessageType, const ServerNode&, const std::shared_ptr<ServerNode>&) const
{
    return false;
}

bool ServerDocumentConnection::isAllowed(MessageType, const std::shared_ptr<ServerAttribute>&,
                                         const std::shared_ptr<ServerNode>&) const
{
    return false;
}

} // namespace Korrin
