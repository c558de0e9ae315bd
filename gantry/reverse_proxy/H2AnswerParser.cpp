/*
 * Collects what Beast's HTTP/1.1 parser reports: fields are filtered and stored as they arrive,
 * and body bytes go to the string that `body` points at.
 */
#include "reverse_proxy/H2AnswerParser.h"

#include <cctype>
#include <string_view>

namespace Gantry {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Header fields of HTTP/1.1 that HTTP/2 does not carry.
bool connectionSpecific(const std::string& name)
{
    // An exact match, so the name must already be in lower case.
    return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
        name == "transfer-encoding" || name == "upgrade" || name == "te" || name == "http2-settings";
}

} // namespace

void H2AnswerParser::on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&)
{
    std::string n = lower(std::string_view(name.data(), name.size()));
    if (!connectionSpecific(n))
        fields.emplace_back(std::move(n), std::string(value.data(), value.size()));
}

std::size_t H2AnswerParser::on_body_impl(string_view data, error_code&)
{
    // `body` starts out null and must be set before any body bytes are parsed.
    body->append(data.data(), data.size());
    return data.size();
}

std::size_t H2AnswerParser::on_chunk_body_impl(std::uint64_t, string_view data, error_code&)
{
    // The parser has already removed the chunk framing; only payload is appended.
    body->append(data.data(), data.size());
    return data.size();
}

} // namespace Gantry
