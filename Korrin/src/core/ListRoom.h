#pragma once

#include <cstddef>

namespace Korrin {

// Gives back the room of a list whose entries have mostly gone (the connections or handlers of thousands of
// clients that left), keeping the little that a few entries need; a list that grows again doubles as usual.
template <class List>
void giveBackListRoom(List& list)
{
    constexpr std::size_t kKeptRoom = 16;
    if (list.capacity() > kKeptRoom && list.size() * 4 <= list.capacity())
        list.shrink_to_fit();
}

} // namespace Korrin
