/*
 * Reads a request body straight into the caller's buffer, and sends interim responses on the same
 * connection. A read first sends the 100 Continue the client may be waiting for, then runs under a
 * deadline worked out from the bytes and waiting time so far. beginAnswer() shuts off interim
 * responses before the final answer, and watchClient() starts a read of its own once the body is
 * done. Both kinds of pending work wake their waiters by cancelling m_quiet, so the waits loop on
 * their own flags.
 */
#include "reverse_proxy/Http1RequestBody.h"

#include "restapi_frontend/RequestFraming.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

Http1RequestBody::Http1RequestBody(breviaTCPConn conn, boost::beast::flat_buffer& buffer, Parser& parser,
                                   std::chrono::seconds stallLimit)
    : m_conn(std::move(conn)), m_buffer(buffer), m_parser(parser), m_quiet(m_conn.get_executor()), m_stall(m_conn),
      m_stallLimit(stallLimit)
{
    const auto& head = m_parser.get();
    m_expects = head.version() >= 11 && !m_parser.is_done() &&
        boost::beast::iequals(head[http::field::expect], "100-continue");
}

asio::awaitable<RequestBody::Read> Http1RequestBody::read(asio::mutable_buffer into)
{
    if (m_expects && !m_continued) {
        const error_code ec = co_await letContinue();
        if (ec)
            co_return Read{ec, 0};
    }
    RequestFraming::boundBuffer(m_buffer, m_parser.chunked());
    while (!m_parser.is_done()) {
        auto& body = m_parser.get().body();
        // The parser moves data and size on as it fills the buffer, so both are set anew for each
        // pass.
        body.data = into.data();
        body.size = into.size();
        m_stall.arm(readAllowance());
        const auto started = std::chrono::steady_clock::now();
        auto [ec, n] = co_await http::async_read_some(m_conn, m_buffer, m_parser, asio::as_tuple(asio::use_awaitable));
        m_stall.disarm();
        m_waited += std::chrono::steady_clock::now() - started;
        // need_buffer only says that the caller's buffer is full; the bytes in it are good.
        if (ec == http::error::need_buffer)
            ec = {};
        // size now holds the room left: 4096 offered with 1096 left means 3000 bytes came.
        const size_t got = into.size() - body.size;
        m_received += got;
        if (ec) {
            m_broken = RequestFraming::isFramingError(ec);
            co_return Read{ec, 0};
        }
        // A pass may consume only chunk framing; it goes round again, as an empty read without
        // error is what the end of the body gives.
        if (got > 0)
            co_return Read{ec, got};
    }
    co_return Read{error_code(), 0};
}

std::chrono::milliseconds Http1RequestBody::readAllowance() const
{
    using std::chrono::milliseconds;
    if (m_stallLimit.count() <= 0)
        return milliseconds(0);
    // With a limit of 30 s, 61440 bytes earn 60 s more, 90 s in all: after 85 s of waiting 5 s are
    // left, after 10 s the clamp gives 30 s.
    const auto earned = m_stallLimit + milliseconds(m_received * 1000 / kMinRate);
    const auto left = std::chrono::duration_cast<milliseconds>(earned - m_waited);
    // At least 1 ms, since zero is the value for no limit.
    return std::clamp(left, milliseconds(1), milliseconds(m_stallLimit));
}

asio::awaitable<error_code> Http1RequestBody::letContinue()
{
    if (!m_expects || m_continued || m_answering)
        co_return error_code();
    // Set before the write suspends, so that another call meanwhile does not send it twice.
    m_continued = true;
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_return co_await writeInterim(kContinue);
}

asio::awaitable<error_code> Http1RequestBody::relayInterim(std::string head)
{
    if (m_answering)
        co_return error_code();
    co_return co_await writeInterim(head);
}

asio::awaitable<void> Http1RequestBody::beginAnswer()
{
    // Set before waiting, so that no new interim response starts while the one under way finishes;
    // the answer's bytes would otherwise mix with it.
    m_answering = true;
    while (m_writing) {
        m_quiet.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await m_quiet.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }
}

void Http1RequestBody::watchClient(Gone gone)
{
    // A next request already sent shows the client there; its bytes are not to be read past.
    if (m_watch || !m_parser.is_done() || m_buffer.size() > 0)
        return;
    // Never cleared, so a body is watched at most once.
    m_watch = std::make_shared<Watch>();
    m_watch->gone = std::move(gone);
    m_watch->pending = true;
    // A close, or a reset, completes the read with its failure; a byte of the next request ends
    // the watch.
    m_conn.async_read_some(m_buffer.prepare(4096),
                           asio::bind_executor(m_conn.get_executor(), [this, watch = m_watch](error_code ec, size_t n) {
                               // The handler uses the body and its buffer, which must therefore
                               // outlive the read; settle() waits for that.
                               watch->pending = false;
                               watch->ended = bool(ec);
                               if (!ec)
                                   m_buffer.commit(n);
                               if (ec && watch->gone)
                                   watch->gone(ec.message());
                               watch->gone = nullptr;
                               m_quiet.cancel();
                           }));
}

void Http1RequestBody::stopWatching()
{
    // Only the callback is dropped: the read stays pending and can still add bytes to the buffer.
    if (m_watch)
        m_watch->gone = nullptr;
}

asio::awaitable<void> Http1RequestBody::settle()
{
    while (m_watch && m_watch->pending) {
        m_quiet.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await m_quiet.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }
}

asio::awaitable<error_code> Http1RequestBody::writeInterim(const std::string& head)
{
    // head is held by reference across the write; callers await this with the string still alive.
    m_writing = true;
    auto [ec, n] = co_await asio::async_write(m_conn, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    m_writing = false;
    m_quiet.cancel();
    co_return ec;
}

} // namespace Gantry
