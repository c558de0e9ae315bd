#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>

namespace Gantry {

// One request as the handlers see it: the message with its body, the path split from its query,
// and the TCP peer of its connection.
struct HttpRequest
{
    boost::beast::http::request<boost::beast::http::string_body> message;
    std::string rawPath;  // as received, still percent-encoded
    std::string path;     // percent-decoded
    std::string rawQuery; // without the "?"
    std::string peerAddress; // host:port
    std::string peerHost;

    // Splits the target of the message into the path and query fields; false for an undecodable path.
    bool splitTarget();
};

} // namespace Gantry
