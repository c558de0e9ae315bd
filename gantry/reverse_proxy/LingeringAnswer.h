#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/JsonAnswer.h"
#include "reverse_proxy/RequestBody.h"

#include <boost/asio/awaitable.hpp>

namespace Gantry {

// Writes a final answer that ends the connection, with whatever of the request the client has not
// sent yet left unread: after the answer, what the client still sends is read into a small buffer and
// dropped, for a moment and a few MiB at most, so that it gets the answer instead of a reset; then
// the connection closes. Nothing the client sends is kept.
boost::asio::awaitable<void> lingeringAnswer(breviaTCPConn conn, JsonResponse answer);
// The same for a request whose body is refused: on an HTTP/2 stream the answer ends only the
// stream, whose unread data the session drops.
boost::asio::awaitable<void> lingeringAnswer(breviaTCPConn conn, const RequestBody& body, JsonResponse answer);

} // namespace Gantry
