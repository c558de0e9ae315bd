#pragma once

#include "core/HolderT.h"

#include <QByteArray>

namespace Korrin {

// A node's holder in the node maps: the ids of HolderT plus the first guid that leads to it (a node has one;
// the map lists the rare others). Attribute holders do without, as a receiver keeps one per attribute.
template <typename T>
struct NodeHolderT : HolderT<T>
{
    using HolderT<T>::HolderT;

    QByteArray guid;
    bool hasGuid = false;
};

} // namespace Korrin
