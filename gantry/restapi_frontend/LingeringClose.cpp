#include "restapi_frontend/LingeringClose.h"

#include <sys/socket.h>

namespace Gantry {

void LingeringClose::close(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    char sink[4096];
    while (::recv(socket.native_handle(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    socket.close(ignored);
}

} // namespace Gantry
