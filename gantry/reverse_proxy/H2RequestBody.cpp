/*
 * Hands a request body to its handler out of the stream's inbox, which nghttp2's data callback
 * fills. read() copies what waits there and gives the same number of bytes back to flow control;
 * when nothing waits it sleeps on bodyWake, which the session cancels once data, the end or a
 * close comes. The session is held weakly and locked when needed, while the stream is shared, so
 * its flags and unread bytes outlive the session.
 */
#include "reverse_proxy/H2RequestBody.h"

#include "reverse_proxy/H2cStream_p.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace Gantry {

namespace asio = boost::asio;
using boost::system::error_code;

H2RequestBody::H2RequestBody(std::weak_ptr<H2cSession> session, std::shared_ptr<H2cSession::Stream> stream)
    : m_session(std::move(session)), m_stream(std::move(stream))
{
}

asio::awaitable<RequestBody::Read> H2RequestBody::read(asio::mutable_buffer into)
{
    H2cSession::Stream& s = *m_stream;
    for (;;) {
        // Locked anew each round and held through the wait below, so the session is not destroyed
        // while the handler sleeps here.
        const std::shared_ptr<H2cSession> session = m_session.lock();
        const size_t ready = s.inbox.size() - s.inboxTaken;
        // Bytes that have arrived go out before the end or an error is looked at, so they can
        // still be read after the stream has closed.
        if (ready > 0 && into.size() > 0) {
            const size_t n = std::min(ready, into.size());
            std::memcpy(into.data(), s.inbox.data() + s.inboxTaken, n);
            s.inboxTaken += n;
            s.bodyReceived += n;
            // The inbox is emptied once all of it is read; until then inboxTaken moves on. 10000
            // bytes read 4096 at a time give 4096, 4096 and 1808, then both go back to 0.
            if (s.inboxTaken == s.inbox.size()) {
                s.inbox.clear();
                s.inboxTaken = 0;
            }
            // An upgrade request's body was not counted against any window, so nothing is given
            // back for it. The wake lets a window update be written.
            if (session && !session->m_ended && s.flowControlled) {
                nghttp2_session_consume(session->m_session, s.id, n);
                session->wake();
            }
            co_return Read{error_code(), n};
        }
        // No bytes and no error mean the end of the body.
        if (s.bodyEnded)
            co_return Read{error_code(), 0};
        if (!session || session->m_ended || s.closed || s.bodyTooSlow)
            co_return Read{asio::error::connection_reset, 0};
        // A body that falls behind the minimum rate resets its stream.
        const std::optional<std::chrono::milliseconds> allowance = readAllowance(session->m_bodyGrace);
        if (allowance && allowance->count() <= 0) {
            s.bodyTooSlow = true;
            nghttp2_submit_rst_stream(session->m_session, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_CANCEL);
            session->wake();
            co_return Read{asio::error::timed_out, 0};
        }
        const auto started = asio::steady_timer::clock_type::now();
        s.bodyWake->expires_at(allowance ? started + *allowance : asio::steady_timer::time_point::max());
        // Cancelled or expired, the loop looks at the state again, so the error code does not
        // matter. After an expiry the allowance comes out at zero or less and the stream is reset
        // above.
        auto [ec] = co_await s.bodyWake->async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
        // Time counts against the body while the handler waits here, not while it is busy
        // elsewhere.
        s.bodyWaited += asio::steady_timer::clock_type::now() - started;
    }
}

std::optional<std::chrono::milliseconds> H2RequestBody::readAllowance(std::chrono::seconds grace) const
{
    using std::chrono::milliseconds;
    if (grace.count() <= 0)
        return std::nullopt;
    // With a grace of 10 s and 4096 bytes received, 14 s are earned; after 12 s of waiting, 2 s
    // are left.
    const auto earned = grace + milliseconds(m_stream->bodyReceived * 1000 / kMinRate);
    return std::chrono::duration_cast<milliseconds>(earned - m_stream->bodyWaited);
}

bool H2RequestBody::done() const
{
    return m_stream->bodyEnded && m_stream->inbox.size() == m_stream->inboxTaken;
}

bool H2RequestBody::expectsContinue() const
{
    return m_stream->expects;
}

asio::awaitable<error_code> H2RequestBody::letContinue()
{
    H2cSession::Stream& s = *m_stream;
    const std::shared_ptr<H2cSession> session = m_session.lock();
    // Sent at most once, and not after beginAnswer(), since an interim answer cannot follow the
    // final one. In the other cases nothing is sent and success is returned.
    if (!s.expects || s.continued || s.answering || !session || session->m_ended || s.closed)
        co_return error_code();
    s.continued = true;
    static const std::string status = ":status", hundred = "100";
    const nghttp2_nv nv = h2Header(status, hundred);
    nghttp2_submit_headers(session->m_session, NGHTTP2_FLAG_NONE, s.id, nullptr, &nv, 1, nullptr);
    session->wake();
    co_return error_code();
}

asio::awaitable<error_code> H2RequestBody::relayInterim(std::string)
{
    co_return error_code();
}

asio::awaitable<void> H2RequestBody::beginAnswer()
{
    m_stream->answering = true;
    co_return;
}

void H2RequestBody::watchClient(Gone gone)
{
    const std::shared_ptr<H2cSession> session = m_session.lock();
    if (!session || session->m_ended || m_stream->closed) {
        // Posted, so that the callback does not run inside watchClient() itself. The executor
        // comes from the stream's timer because the session may no longer exist.
        asio::post(m_stream->bodyWake->get_executor(), [gone = std::move(gone)] { gone("the client closed the stream"); });
        return;
    }
    // Kept until the stream closes or the connection finishes; either takes it out before calling
    // it, so it runs once at most.
    m_stream->gone = std::move(gone);
}

void H2RequestBody::stopWatching()
{
    m_stream->gone = nullptr;
}

bool H2RequestBody::clientGone() const
{
    const std::shared_ptr<H2cSession> session = m_session.lock();
    return !session || session->m_ended || m_stream->closed;
}

} // namespace Gantry
