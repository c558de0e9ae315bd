#pragma once
// The HTTP/1 attacks of PublicPortAttackLoad against a public port on 127.0.0.1; each returns a line
// of what it saw.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Bench::Http1Attacks {

// count clients, 16 at a time, each a kept-alive GET of /api/v1/server-info read whole, then closed.
std::string keepAliveClose(uint16_t port, size_t count);
// One chunked upload whose chunk extension ("1;a=") or trailer line runs on for bytes bytes.
std::string chunkExtension(uint16_t port, size_t bytes);
std::string trailer(uint16_t port, size_t bytes);
// count connections each for seconds: heads sent a byte a second, kept-alive connections idle after
// one answer, bodies that stall after one byte; says how many the server left open.
std::string slowHeads(uint16_t port, size_t count, int seconds);
std::string idleKeptAlive(uint16_t port, size_t count, int seconds);
std::string stalledBodies(uint16_t port, size_t count, int seconds);
// count cookie calls from another site (Origin http://evil.example), each a POST /api/v1/canvases
// offering 200 MB at once; says how much of it the server took before its answer.
std::string crossSiteBodies(uint16_t port, size_t count);
// The same offer from count REST calls with a token the server does not know (Private-Token).
std::string wrongTokenBodies(uint16_t port, size_t count);
// count connections each sending its body a byte a second for seconds; says how many the server left open.
std::string trickledBodies(uint16_t port, size_t count, int seconds);
// count kept-alive connections from one address held for seconds; says how many were served and
// how many sent away with 503.
std::string oneAddress(uint16_t port, size_t count, int seconds);
// count GETs of the dashboard's index, 16 at a time, each with 2,000 copies of the range 0-0; says
// how many bytes the largest answer had.
std::string manyRanges(uint16_t port, size_t count);

} // namespace Bench::Http1Attacks
