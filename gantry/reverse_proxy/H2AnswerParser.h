#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Gantry {

// Takes a handler's HTTP/1.1 answer apart as it is written: status, fields (without those HTTP/2
// does not carry, names in lower case) and body pieces, appended to `body`.
class H2AnswerParser : public boost::beast::http::basic_parser<false>
{
public:
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    bool headerDone = false;
    std::string* body = nullptr;

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::system::error_code;

    void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
    void on_response_impl(int code, string_view, int, error_code&) override { status = code; }
    void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override;
    void on_header_impl(error_code&) override { headerDone = true; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view data, error_code&) override;
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override;
    void on_finish_impl(error_code&) override {}
};

} // namespace Gantry
