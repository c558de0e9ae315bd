/*
 * Failure path shared by the ActionFactoryT instantiations: it logs where decoding stopped, then
 * throws.
 */
#include "protocol/ActionFactoryT.h"

#include "ferrow/Trace.h"

#include <stdexcept>
#include <string>

namespace Korrin {

void throwMissingFactory(const char* factoryName, MessageType type, uint32_t offset, int previous, int index)
{
    Ferrow::Trace::error("%s::addActionsToList # Missing factory %d (%s) at %u after %d (%d)", factoryName,
                         static_cast<int>(type), messageTypeString(type), offset, previous, index);
    // The exception carries only the factory name; the identifier and its position appear in the
    // log line alone.
    throw std::invalid_argument(std::string(factoryName) + "::addActionsToList # Missing factory");
}

} // namespace Korrin
