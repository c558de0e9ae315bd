/*
 * Defines the receiver interface's virtual destructor, so deleting through a base pointer works.
 */
#include "tolvik/TransportReceiver.h"

namespace Tolvik {

TransportReceiver::~TransportReceiver() = default;

} // namespace Tolvik
