#include "restapi_frontend/LingeringClose.h"

#include <sys/socket.h>

namespace Gantry {

void LingeringClose::close(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    // A client that keeps sending is not read for ever: beyond this the close resets it.
    constexpr size_t kDropLimit = 4u << 20;
    char sink[16384];
    for (size_t dropped = 0; dropped < kDropLimit;) {
        const ssize_t n = ::recv(socket.native_handle(), sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            break;
        dropped += size_t(n);
    }
    socket.close(ignored);
}

} // namespace Gantry
