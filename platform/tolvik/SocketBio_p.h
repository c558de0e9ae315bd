#pragma once

#include <openssl/bio.h>

#include <cstddef>

namespace Tolvik {

// A BIO over a connected non-blocking socket, which it does not own. It sends with MSG_NOSIGNAL, so a write
// to a peer that has gone fails instead of raising SIGPIPE in the process that hosts the library.
BIO* newSocketBio(int descriptor);

// While gathering, the BIO keeps the records it is given instead of sending each one, so that a write of
// many records leaves in one system call at the next flush. Records kept and not yet taken by the kernel
// always leave before any record written later.
void setSocketBioGathering(BIO* bio, bool gathering);

// Sends what the BIO keeps as far as the kernel takes it now. Returns 0 when nothing is left or the kernel
// is full (socketBioKept says which), else the error number of the failed send.
int flushSocketBio(BIO* bio);

// Encrypted bytes the BIO keeps that the kernel has not taken yet.
size_t socketBioKept(BIO* bio);

} // namespace Tolvik
