#pragma once

#include <exception>

namespace Brevia {

// A folder, or the operation running on it, went away while an asynchronous folder operation ran.
class GoneFolderError : public std::exception
{
};

} // namespace Brevia
