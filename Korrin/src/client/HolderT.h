#pragma once

#include <cstdint>
#include <memory>

namespace Korrin {

// One object of a document replica with the two wire ids under which it travels; every identifier map
// entry of the object points at the same holder. A zero id means none yet.
template <typename T>
struct HolderT
{
    explicit HolderT(std::shared_ptr<T> o)
        : object(std::move(o))
    {
    }

    const std::shared_ptr<T> object;
    uint32_t readId = 0;
    uint32_t writeId = 0;
};

} // namespace Korrin
