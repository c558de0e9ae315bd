#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/ReadDeadline.h"
#include "reverse_proxy/RequestBody.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Gantry {

// The body of an HTTP/1.1 request on the client's connection, read through the request's parser.
// Once the body is read, the connection is watched for the client going away; bytes that arrive
// meanwhile (the next request) stay in the connection's buffer. A body that stalls longer than its
// limit between two reads, or that comes slower on average than a minimum rate once that limit's
// grace is used up, closes the connection. Runs on the connection's executor.
class Http1RequestBody : public RequestBody
{
public:
    using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

    // Bytes a second that a body must average over the time its reads wait, beyond the stall limit.
    static constexpr uint64_t kMinRate = 1024;

    // A zero stall limit lets the client pause for ever.
    Http1RequestBody(breviaTCPConn conn, boost::beast::flat_buffer& buffer, Parser& parser,
                     std::chrono::seconds stallLimit = std::chrono::seconds(0));

    boost::asio::awaitable<Read> read(boost::asio::mutable_buffer into) override;
    bool done() const override { return m_parser.is_done(); }
    bool expectsContinue() const override { return m_expects; }
    boost::asio::awaitable<boost::system::error_code> letContinue() override;
    boost::asio::awaitable<boost::system::error_code> relayInterim(std::string head) override;
    boost::asio::awaitable<void> beginAnswer() override;
    void watchClient(Gone gone) override;
    void stopWatching() override;
    bool ownsConnection() const override { return true; }

    // Waits until the watch's read has ended; the connection's buffer is then the caller's again.
    // The request's task awaits it before the body goes.
    boost::asio::awaitable<void> settle();
    // The watch's read ended in the client's close or a failure: no further request can come. The
    // socket would not report that end to a later read.
    bool clientEnded() const { return m_watch && m_watch->ended; }
    // A read of the body failed on bytes that break its framing.
    bool broken() const { return m_broken; }

private:
    struct Watch
    {
        Gone gone;
        bool pending = false;
        bool ended = false;
    };

    boost::asio::awaitable<boost::system::error_code> writeInterim(const std::string& head);
    // How long the next read may wait: the stall limit, or less once the body has fallen behind its rate.
    std::chrono::milliseconds readAllowance() const;

    breviaTCPConn m_conn;
    boost::beast::flat_buffer& m_buffer;
    Parser& m_parser;
    boost::asio::steady_timer m_quiet; // wakes the waits for an interim write and for the watch
    ReadDeadline m_stall;
    std::chrono::seconds m_stallLimit;
    std::chrono::steady_clock::duration m_waited{0}; // spent in reads of the body so far
    uint64_t m_received = 0;                         // body bytes read so far
    bool m_expects = false;
    bool m_continued = false;
    bool m_answering = false;
    bool m_writing = false;
    bool m_broken = false;
    std::shared_ptr<Watch> m_watch;
};

} // namespace Gantry
