#pragma once

#include <openssl/bio.h>

#include <cstddef>

namespace Tolvik {

// A BIO over a connected non-blocking socket, which it does not own. It sends with MSG_NOSIGNAL, so a write
// to a peer that has gone fails instead of raising SIGPIPE in the process that hosts the library.
BIO* newSocketBio(int descriptor);

// While gathering, the BIO keeps the records it is given instead of sending each one, so that a write of
// many records leaves in one system call at the next flush. Records kept and not yet taken by the kernel
// always leave before any record written later. expected: the bytes of records about to come, for which the
// BIO makes room at once, so that they are not copied again while the store grows.
void setSocketBioGathering(BIO* bio, bool gathering, size_t expected = 0);

// While on, the store of kept records keeps its memory once the kernel has taken them (up to a few records'
// worth), for the next write of many records on a busy link; while off, and when turned off, an emptied
// store gives its memory back, so that an idle link holds none.
void setSocketBioKeepsStore(BIO* bio, bool keep);

// The memory the store of kept records holds, kept records or not.
size_t socketBioStoreCapacity(BIO* bio);

// Sends what the BIO keeps as far as the kernel takes it now. Returns 0 when nothing is left or the kernel
// is full (socketBioKept says which), else the error number of the failed send.
int flushSocketBio(BIO* bio);

// Encrypted bytes the BIO keeps that the kernel has not taken yet.
size_t socketBioKept(BIO* bio);

} // namespace Tolvik
