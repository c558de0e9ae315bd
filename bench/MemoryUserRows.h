#pragma once

// The memory load's rows of what users make, each on a fresh program (memory another row freed would make a
// row read low): canvases of notes written through the sync protocol by a client that stays connected, the
// same canvas loaded from the store after a restart, idle clients subscribed to a small canvas on the public
// and the sync port, a burst of subscribed clients that join and leave, and a large canvas read over REST
// until the program has dropped its model.

#include <string>
#include <vector>

namespace MemoryUserRows {

struct Sizes
{
    // The canvases written live and then loaded cold.
    std::vector<int> written{10000, 100000};
    int idleLinks = 2000;
    int burstLinks = 3000;
    int restNotes = 100000;
    // The rows to run ("written", "idle", "burst", "rest"); all when empty.
    std::vector<std::string> rows;
};

// Prints each row; false when a program did not start.
bool run(const Sizes& sizes);

} // namespace MemoryUserRows
