#pragma once

#include <cstddef>

class QByteArray;
class QString;
struct ssl_st;

namespace Korrin {

class KorrinServer;

// The real client address of a connection that a reverse proxy of this process relays to the sync
// server, looked up by the peer port the server sees: 1 with the NUL-terminated address copied into
// the buffer, 0 when the proxy knows no client under the port, -1 when the buffer is too small (the
// size then holds the length needed). The application sets it at start-up; without one, a loopback
// peer keeps its loopback address.
using RealIpLookup = int (*)(int port, char* buffer, size_t* size);
void setRealIpLookup(RealIpLookup lookup);

// Takes a connected stream socket that this process accepted elsewhere (its reverse proxy) into the server
// as if its listener had accepted it; the descriptor belongs to the server from the call on. clientIp: the
// client's address, or empty to read it from the socket. Any thread: the socket is taken on the server's
// thread, and a descriptor that never gets there is closed. The server must outlive the call.
void takeSocket(KorrinServer& server, int descriptor, const QString& clientIp);

// The same for a client whose TLS session this process established on the socket: the server goes on with
// the session (an OpenSSL SSL*) itself, and reads the decrypted bytes that nobody has consumed first. The
// socket's peer is the client. The descriptor and the session belong to the server from the call on; the
// caller must not touch either after it, so the server's thread is the session's only user.
void takeTlsSession(KorrinServer& server, int descriptor, ssl_st* session, const QByteArray& decrypted);

} // namespace Korrin
