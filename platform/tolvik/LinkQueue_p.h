#pragma once

#include <boost/container/devector.hpp>

#include <cstddef>
#include <cstdint>

namespace Tolvik {

// A link's first-in first-out queue: one array that takes no memory before the first item (a deque takes a
// block per queue at once), so that the queues of an idle link cost nothing. Its indices are 32-bit, which
// keeps the queue at 24 bytes (a link holds a dozen of them).
template <class T>
using LinkQueue = boost::container::devector<
    T, void, boost::container::devector_options_t<boost::container::stored_size<uint32_t>>>;

// Takes the first item off; a queue that drained after a burst gives back its room, as a deque gives back
// its blocks, and keeps only the little that ordinary traffic needs.
template <class T>
void popFront(LinkQueue<T>& queue)
{
    constexpr std::size_t kKeptItems = 16;
    queue.pop_front();
    if (queue.empty() && queue.capacity() > kKeptItems)
        queue = LinkQueue<T>();
}

// Empties the queue and gives back its room.
template <class T>
void release(LinkQueue<T>& queue)
{
    queue = LinkQueue<T>();
}

} // namespace Tolvik
