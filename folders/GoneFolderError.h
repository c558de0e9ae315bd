#pragma once

#include <exception>

namespace Brevia {

// A folder, or the operation running on it, went away while an asynchronous folder operation ran.
class GoneFolderError : public std::exception
{
public:
    const char* what() const noexcept override { return "The folder is gone"; }
};

} // namespace Brevia
