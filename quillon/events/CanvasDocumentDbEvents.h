#pragma once

#include "accounts/Permission.h"

#include "ostrel/Event.h"

namespace Quillon {

class CanvasDocument;

// The events of the process-wide registry of canvas entries, keyed by (connection id, canvas id).
// Nothing in the system listens to them; they belong to the library's interface. Main thread only.
struct CanvasDocumentDbEvents
{
    // The connection id and the entry, after add stored it (also when it replaced one with the same key).
    Ostrel::Event<unsigned int, CanvasDocument*> entryAdded;
    // The connection id and the entry, after remove erased its key; raised also when nothing matched.
    Ostrel::Event<unsigned int, CanvasDocument*> entryRemoved;
    // A registered entry's "link-permission" changed; the permission is the entry's parsed one.
    Ostrel::Event<CanvasDocument*, Korrin::Permission> linkPermissionChanged;
};

} // namespace Quillon
