/*
 * Judges from a request's head whether the end of its body can be told, limits the read buffer
 * while that body arrives, and sorts read errors into malformed bytes and the rest. The functions
 * keep no state.
 */
#include "restapi_frontend/RequestFraming.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace Gantry {

namespace http = boost::beast::http;

namespace {

// The codings of every Transfer-Encoding field in order, empty list elements left out.
std::vector<std::string_view> codings(const http::request_header<>& head)
{
    // The views point into the head's fields, so the head must outlive them.
    std::vector<std::string_view> all;
    const auto range = head.equal_range(http::field::transfer_encoding);
    for (auto f = range.first; f != range.second; ++f) {
        std::string_view value(f->value().data(), f->value().size());
        for (;;) {
            const size_t comma = value.find(',');
            std::string_view piece = value.substr(0, comma);
            const size_t first = piece.find_first_not_of(" \t");
            if (first != std::string_view::npos)
                all.push_back(piece.substr(first, piece.find_last_not_of(" \t") + 1 - first));
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    return all;
}

} // namespace

unsigned RequestFraming::refusal(const http::request_header<>& head)
{
    // HTTP/1.0 has no Host field to require; two are never one target.
    const size_t hosts = head.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && head.version() >= 11))
        return 400;
    if (head.find(http::field::transfer_encoding) == head.end())
        return 0;
    const std::vector<std::string_view> list = codings(head);
    const auto isChunked = [](std::string_view c) { return boost::beast::iequals(c, "chunked"); };
    // "chunked, gzip", "chunked, chunked" and a field of bare commas are refused here with 400;
    // "gzip, chunked" passes and gets 501 below.
    if (list.empty() || !isChunked(list.back()) || std::count_if(list.begin(), list.end(), isChunked) > 1)
        return 400;
    return list.size() == 1 ? 0 : 501;
}

void RequestFraming::boundBuffer(boost::beast::flat_buffer& buffer, bool chunked)
{
    // A chunked body with 10000 bytes already buffered gets the limit 10000, not 8192.
    buffer.max_size(chunked ? std::max(kLineLimit, buffer.size()) : std::numeric_limits<std::size_t>::max());
}

bool RequestFraming::isFramingError(const boost::system::error_code& ec)
{
    // The two excluded errors share the category but mean that the connection ended. A
    // buffer_overflow, raised when the limit of boundBuffer is reached, does count.
    return ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message;
}

} // namespace Gantry
