#include "reverse_proxy/RequestBody.h"

#include <boost/asio/error.hpp>

namespace Gantry {

boost::asio::awaitable<std::pair<boost::system::error_code, bool>> RequestBody::readAll(std::string& into,
                                                                                        std::size_t limit)
{
    for (;;) {
        // A body that has ended (every GET's) takes no piece; a whole one keeps only its bytes, as
        // its request may be held for as long as its answer waits.
        if (done()) {
            into.shrink_to_fit();
            co_return std::pair{boost::system::error_code(), true};
        }
        // A read never takes more than one byte beyond the limit, so that a small limit holds little.
        const std::size_t at = into.size();
        const std::size_t room = limit - at;
        into.resize(at + (room < 64 * 1024 ? room + 1 : 64 * 1024));
        const auto [ec, n] = co_await read(boost::asio::buffer(into.data() + at, into.size() - at));
        into.resize(at + n);
        if (ec)
            co_return std::pair{ec, true};
        if (into.size() > limit)
            co_return std::pair{boost::system::error_code(), false};
    }
}

boost::asio::awaitable<std::pair<boost::system::error_code, bool>> RequestBody::drain(std::size_t limit)
{
    char scratch[4096];
    for (std::size_t dropped = 0;;) {
        const auto [ec, n] = co_await read(boost::asio::buffer(scratch));
        if (ec)
            co_return std::pair{ec, true};
        dropped += n;
        if (dropped > limit)
            co_return std::pair{boost::system::error_code(), false};
        if (n == 0 && done())
            co_return std::pair{boost::system::error_code(), true};
    }
}

} // namespace Gantry
