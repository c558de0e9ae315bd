#pragma once

#include "reverse_proxy/BreviaTCPConn.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

namespace Gantry {

// How one direction of a sync relay ended.
struct RelayEnd
{
    enum Kind
    {
        Closed,            // the source ended its stream; every byte read from it was passed on
        SourceFailed,      // reading the source failed
        DestinationFailed, // writing to the destination failed
        Stopped,           // the relay was ended from the other direction
    };
    Kind kind;
    boost::system::error_code error;
};

// Moves bytes from one plain socket to another until the source ends or either side fails. The bytes go
// through a pipe with splice(2), taken only while bytes are in flight; when the destination is full, a
// chunk is written from memory while the source is watched for failure, so a failed source is noticed
// at once. The destination is left open: the caller passes the end on.
boost::asio::awaitable<RelayEnd> splicePump(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to);

// The same through a buffer, for a client inside TLS.
boost::asio::awaitable<RelayEnd> copyPump(breviaTCPConn& from, boost::asio::ip::tcp::socket& to);
boost::asio::awaitable<RelayEnd> copyPump(boost::asio::ip::tcp::socket& from, breviaTCPConn& to);
// And between a TLS client and its socket pair to the sync server of this process.
boost::asio::awaitable<RelayEnd> copyPump(breviaTCPConn& from, boost::asio::local::stream_protocol::socket& to);
boost::asio::awaitable<RelayEnd> copyPump(boost::asio::local::stream_protocol::socket& from, breviaTCPConn& to);

} // namespace Gantry
