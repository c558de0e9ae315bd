/*
 * Turns a std::bad_weak_ptr thrown by the lookup into a null pointer, so callers test the result
 * instead of catching.
 */
#include "quillon/elements/LiveConnection.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"

namespace Quillon {

std::shared_ptr<Korrin::ClientToServerConnection> liveConnection(const Korrin::DocumentConnection& document)
{
    try {
        return document.connection();
    } catch (const std::bad_weak_ptr&) {
        return nullptr;
    }
}

} // namespace Quillon
