#pragma once

#include <cstdint>
#include <memory>

namespace Korrin {

// One item (node or attribute) as one connection knows it: the object and the two wire numbers by which
// the client names it (read id) and the server names it to the client (write id); 0 means no such id.
// Shared by every map of the connection or transaction state that knows the item.
template <typename T>
struct HolderT
{
    std::shared_ptr<T> object;
    uint32_t readId = 0;
    uint32_t writeId = 0;
};

} // namespace Korrin
