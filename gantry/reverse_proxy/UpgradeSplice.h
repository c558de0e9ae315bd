#pragma once

#include "reverse_proxy/BackendConnection.h"
#include "reverse_proxy/BreviaTCPConn.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>

#include <memory>
#include <optional>

namespace Gantry {

// Joins a client and a back end after a 101 answer to an upgrade: the answer's head and what came
// with it go to the client, then bytes are copied both ways until either side ends, which ends both
// connections.
class UpgradeSplice
{
public:
    static boost::asio::awaitable<void> run(breviaTCPConn client,
                                            std::shared_ptr<std::optional<BackendConnection>> backend,
                                            const boost::beast::http::response_header<>& head,
                                            boost::beast::flat_buffer& early);
};

} // namespace Gantry
