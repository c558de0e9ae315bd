#pragma once

#include "client/AssetNode.h"

#include "ostrel/Event.h"

#include <QString>

#include <utility>

namespace Quillon {

// The transfer state of the asset an asset file attribute is bound to: the node's state, its (bytes done,
// bytes total) progress and its message; state 0 with (0, 0) and no message when the node is gone.
// An attribute has many of these per canvas and most have no listener, which costs one null pointer.
struct AssetFileEvents
{
    Ostrel::Event<Korrin::AssetNode::ClientState, std::pair<unsigned long, unsigned long>, QString> onStateChanged;
};

} // namespace Quillon
