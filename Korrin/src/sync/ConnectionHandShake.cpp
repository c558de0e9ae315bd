/*
 * Defines the handshake interface's virtual destructor once, outside the header.
 */
#include "sync/ConnectionHandShake.h"

namespace Korrin {

ConnectionHandShake::~ConnectionHandShake() = default;

} // namespace Korrin
