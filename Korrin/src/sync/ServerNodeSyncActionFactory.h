#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionFactoryT.h"

namespace Korrin {

// The node-sync stream's decoder: every node, attribute, vector attribute and transaction message that a
// client may send, by type id. A bundle holding any other id is rejected as a whole. The channel adds the
// document-selection and asset actions of its own with addFactory.
class ServerNodeSyncActionFactory : public ActionFactoryT<ServerNodeSyncAction>
{
public:
    ServerNodeSyncActionFactory();
};

} // namespace Korrin
