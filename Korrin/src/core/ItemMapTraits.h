#pragma once

#include <QByteArray>

namespace Korrin {

// What the identifier maps need to know of an item type: the name a node is listed under (and whether the
// node maps list names at all) and the text of the failure when a write id would bind a local id that already
// holds another object. Item types whose members differ specialise it.
template <typename T>
struct ItemMapTraits
{
    static constexpr const char* writeIdLocalConflict = "addItemByWriteId";
    static constexpr bool indexesNames = true;

    static QByteArray nameOf(const T& object) { return object.name(); }
};

} // namespace Korrin
