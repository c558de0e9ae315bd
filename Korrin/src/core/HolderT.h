#pragma once

#include <cstdint>
#include <memory>

namespace Korrin {

// One item known on a link with the two wire ids under which it travels: the read id (how the peer names
// it to us) and the write id (how we name it to the peer); 0 means none yet. Every identifier map entry of
// the item points at this one holder, so an id set through one map is seen through all.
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
