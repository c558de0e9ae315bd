#pragma once

#include "ostrel/Event.h"

namespace Quillon {

class Connection;
class View;

// The events of a canvas's transient root: client connections and their views. When a connection is
// removed, every view of it is reported removed first. The pointers are valid during the call only.
struct TransientRootEvents
{
    Ostrel::Event<View*> viewChanged;
    Ostrel::Event<View*> viewRemoved;
    Ostrel::Event<Connection*> connectionChanged;
    Ostrel::Event<Connection*> connectionRemoved;
};

} // namespace Quillon
