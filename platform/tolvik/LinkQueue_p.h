#pragma once

#include <boost/container/devector.hpp>

#include <cstddef>

namespace Tolvik {

// A link's first-in first-out queue: one array that takes no memory before the first item (a deque takes a
// block per queue at once), so that the queues of an idle link cost nothing.
template <class T>
using LinkQueue = boost::container::devector<T>;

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
