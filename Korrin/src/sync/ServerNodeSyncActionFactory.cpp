#include "sync/ServerNodeSyncActionFactory.h"

namespace Korrin {

ServerNodeSyncActionFactory::ServerNodeSyncActionFactory()
    : ActionFactoryT<ServerNodeSyncAction>("ServerNodeSyncActionFactory")
{
}

} // namespace Korrin
