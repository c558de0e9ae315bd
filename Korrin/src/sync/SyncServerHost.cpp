/*
 * Gives the host interface's virtual destructor its single out-of-line definition.
 */
#include "sync/SyncServerHost.h"

namespace Korrin {

SyncServerHost::~SyncServerHost() = default;

} // namespace Korrin
