#pragma once

#include <openssl/bio.h>

namespace Tolvik {

// A BIO over a connected non-blocking socket, which it does not own. It sends with MSG_NOSIGNAL, so a write
// to a peer that has gone fails instead of raising SIGPIPE in the process that hosts the library.
BIO* newSocketBio(int descriptor);

} // namespace Tolvik
