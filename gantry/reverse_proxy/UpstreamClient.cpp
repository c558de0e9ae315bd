#include "reverse_proxy/UpstreamClient.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

asio::awaitable<UpstreamAnswer> upstreamCall(BackendUrl base, http::verb method, std::string path,
                                             UpstreamHeaders headers, std::string body, std::string clientIp)
{
    const auto ex = co_await asio::this_coro::executor;
    UpstreamAnswer answer;
    tcp::resolver resolver(ex);
    auto [resolveError, endpoints] =
        co_await resolver.async_resolve(base.host, base.port, asio::as_tuple(asio::use_awaitable));
    if (resolveError) {
        answer.error = "dial tcp " + base.host + ":" + base.port + ": " + resolveError.message();
        co_return answer;
    }
    tcp::socket socket(ex);
    auto [connectError, endpoint] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    if (connectError) {
        answer.error = "dial tcp " + base.host + ":" + base.port + ": " + connectError.message();
        co_return answer;
    }
    http::request<http::string_body> request(method, base.path + path, 11);
    const bool v6 = base.host.find(':') != std::string::npos;
    request.set(http::field::host, (v6 ? "[" + base.host + "]" : base.host) + ":" + base.port);
    for (const auto& [name, value] : headers)
        request.set(name, value);
    if (!clientIp.empty())
        request.set("X-Forwarded-For", clientIp);
    request.keep_alive(false);
    request.body() = std::move(body);
    request.prepare_payload();
    auto [writeError, written] = co_await http::async_write(socket, request, asio::as_tuple(asio::use_awaitable));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    auto [readError, read] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    socket.close(ignored);
    if (readError) {
        answer.error = (writeError ? writeError : readError).message();
        co_return answer;
    }
    answer.status = parser.get().result_int();
    answer.retryAfter = std::string(parser.get()[http::field::retry_after]);
    answer.body = std::move(parser.get().body());
    co_return answer;
}

} // namespace Gantry
