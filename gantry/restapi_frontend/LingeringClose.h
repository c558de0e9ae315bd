#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace Gantry {

// Ends a client's connection after its last answer: the stream ends after what was written, and
// what the client sent that nobody will read (up to 4 MiB) is dropped first, since closing over it
// would reset the connection and could cost the client that answer.
class LingeringClose
{
public:
    static void close(boost::asio::ip::tcp::socket& socket);
};

} // namespace Gantry
