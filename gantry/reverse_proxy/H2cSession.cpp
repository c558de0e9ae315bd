/*
 * Serves a client connection over HTTP/2 by turning streams into HTTP/1.1 requests for m_handler
 * and its HTTP/1.1 answers back into frames. take() feeds received bytes to nghttp2, whose
 * callbacks fill m_streams and call dispatch(); that starts answer() as a task of its own, and the
 * handler's writes return through writeAnswer() and takeAnswer(). writeLoop() sends what nghttp2
 * has queued and sleeps until wake(). Writes beyond answerRoom() are held and tried again when
 * room returns. open() must succeed before m_session is used, and finish() lets go of whatever is
 * left.
 */
#include "reverse_proxy/H2cSession.h"

#include "reverse_proxy/H2AnswerBudget.h"
#include "reverse_proxy/H2RequestBody.h"
#include "reverse_proxy/H2StreamLayer.h"
#include "reverse_proxy/H2cCallbacks.h"
#include "reverse_proxy/H2cStream_p.h"
#include "reverse_proxy/JsonAnswer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// A stream's answer is taken from its handler only as far as the client's window will soon let it
// go: up to the window, at least a piece, at most 1 MiB, nothing while the window is closed; beyond
// that the handler's writes wait, and with them its reading from the back end. All streams of a
// connection together hold at most 4 MiB, and those of all connections the process's budget.
constexpr size_t kAnswerPiece = 64 * 1024;
constexpr size_t kAnswerBufferLimit = 1u << 20;
constexpr size_t kConnectionAnswerLimit = 4u << 20;
// The request body a stream, and all streams of a connection together, may have sent and not yet
// had read: the flow-control windows the client is given.
constexpr int32_t kStreamWindow = 1 << 20;
constexpr int32_t kConnectionWindow = 4 << 20;
// Streams reset by the client while being served, less the answers completed: beyond this the
// client resets faster than it is served, and the connection ends with ENHANCE_YOUR_CALM.
constexpr size_t kResetDebtLimit = kMaxConcurrentStreams;

// The time limits are checked this often.
constexpr auto kTick = std::chrono::seconds(1);

// The array ends in a zero that is not part of the preface, so its users take sizeof less one: 24
// bytes.
const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Counted atomically for the whole process, so sessions made on different threads still get
// different ids.
std::atomic<uint64_t> g_nextBudgetId{1};

// The base64url text of "HTTP2-Settings", without padding.
std::optional<std::string> settingsPayload(std::string_view text)
{
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // Six characters get two '='; a length that divides by four gets none.
    while (standard.size() % 4 != 0)
        standard += '=';
    // decoded_size() is an upper bound: six characters and two '=' reserve 6 bytes but decode to
    // 4, hence the resize to what was written.
    std::string out(boost::beast::detail::base64::decoded_size(standard.size()), '\0');
    const auto used = boost::beast::detail::base64::decode(out.data(), standard.data(), standard.size());
    out.resize(used.first);
    return out;
}

} // namespace

bool H2cSession::mayBePreface(std::string_view received)
{
    const std::string_view preface(kPreface, sizeof kPreface - 1);
    // Compares as many bytes as both sides have. "PR" may still become the preface and so may an
    // empty text, while "PO" cannot; bytes after the preface are ignored.
    return preface.substr(0, std::min(received.size(), preface.size())) == received.substr(0, preface.size());
}

bool H2cSession::isPreface(std::string_view received)
{
    return received.size() >= sizeof kPreface - 1 && mayBePreface(received);
}

bool H2cSession::isUpgrade(const ProxyRequest& request)
{
    if (request.version() != 11 || request.count("HTTP2-Settings") != 1 ||
        !headerHasToken(request, http::field::upgrade, "h2c") ||
        !headerHasToken(request, http::field::connection, "upgrade"))
        return false;
    // Settings that cannot be read leave the request to HTTP/1.1.
    const auto encoded = request["HTTP2-Settings"];
    const std::optional<std::string> payload = settingsPayload(std::string_view(encoded.data(), encoded.size()));
    // A setting takes 6 bytes, a 16-bit id and a 32-bit value: 12 bytes are two settings, 10 are
    // refused, and an empty payload passes.
    return payload && payload->size() % 6 == 0;
}

H2cSession::H2cSession(breviaTCPConn conn, Handler handler, BusyHook busy, const clientTimeouts& limits)
    : m_conn(std::move(conn)), m_handler(std::move(handler)), m_busy(std::move(busy)),
      m_deadlines(H2Deadlines::Limits{limits.keepAlive, limits.header, limits.body, limits.body}),
      m_bodyGrace(limits.body), m_budgetId(g_nextBudgetId++)
{
}

H2cSession::~H2cSession()
{
    // answer() holds the session while a handler runs, so none is running by now. Streams remain
    // here if finish() was not reached, and their charges go back to the process's budget.
    for (auto& [id, s] : m_streams)
        dropAnswer(*s);
    H2AnswerBudget::instance().forget(m_budgetId);
    if (m_session)
        nghttp2_session_del(m_session);
}

bool H2cSession::open()
{
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0)
        return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &H2cCallbacks::onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2cCallbacks::onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2cCallbacks::onFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2cCallbacks::onDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2cCallbacks::onStreamClose);
    nghttp2_option* option = nullptr;
    if (nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return false;
    }
    // Windows open as the handlers read the bodies, not as the bytes arrive.
    nghttp2_option_set_no_auto_window_update(option, 1);
    // nghttp2 keeps its own copy of the callbacks and the option, so both are freed whatever the
    // outcome. It keeps `this` as a plain pointer, so m_session must not outlive the object.
    const int made = nghttp2_session_server_new2(&m_session, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0)
        return false;
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, uint32_t(kStreamWindow)},
                                               {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, uint32_t(kRequestHeadLimit)}};
    // Set to the end of time, the timer does not expire by itself: wake() ends a wait by
    // cancelling it.
    m_wake.emplace(m_conn.get_executor(), asio::steady_timer::time_point::max());
    // The client's preface and settings are awaited as a head is, and so is its acknowledgement
    // of the server's settings.
    const auto now = H2Deadlines::Clock::now();
    m_deadlines.head(true, now);
    m_deadlines.settingsAck(true, now);
    m_deadlines.idle(true, now);
    m_tick.emplace(m_conn.get_executor());
    if (m_deadlines.any())
        scheduleTick();
    // The initial window in the settings applies to each stream; the connection's own window is
    // not a setting and has to be raised separately, here to 4 MiB.
    return nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0 &&
        nghttp2_session_set_local_window_size(m_session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

asio::awaitable<void> H2cSession::runPreface(std::string received)
{
    if (!open())
        co_return;
    co_await serve(std::move(received));
}

asio::awaitable<void> H2cSession::runUpgrade(ProxyRequest request, std::string received)
{
    const auto encoded = request["HTTP2-Settings"];
    const std::optional<std::string> payload = settingsPayload(std::string_view(encoded.data(), encoded.size()));
    // Settled before the 101 is written, because after it the connection can no longer go back to
    // HTTP/1.1.
    if (!payload || !open())
        co_return;
    static const std::string switching = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(m_conn, asio::buffer(switching), asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return;
    // nghttp2 has to know of a HEAD request, whose answer carries no body. The upgrade also opens
    // stream 1 with the client's side already ended.
    const bool head = request.method() == http::verb::head;
    if (nghttp2_session_upgrade2(m_session, reinterpret_cast<const uint8_t*>(payload->data()), payload->size(),
                                 head ? 1 : 0, nullptr) != 0)
        co_return;
    // No header callbacks run for stream 1, so it is filled in by hand from the HTTP/1.1 request.
    auto stream = std::make_shared<Stream>();
    stream->id = 1;
    stream->method = std::string(request.method_string());
    stream->path = std::string(request.target());
    // These fields concern the old connection alone and are not for the handler.
    for (http::field f : {http::field::upgrade, http::field::connection})
        request.erase(f);
    request.erase("HTTP2-Settings");
    // The upgrade request's body came whole with it, outside HTTP/2's flow control.
    stream->inbox = std::move(request.body());
    stream->flowControlled = false;
    stream->bodyEnded = true;
    stream->request = std::move(request);
    m_streams[1] = stream;
    dispatch(1);
    co_await serve(std::move(received));
}

asio::awaitable<void> H2cSession::serve(std::string received)
{
    const std::shared_ptr<H2cSession> self = shared_from_this();
    // What was read along with the preface or the upgrade goes in first. If it is broken the
    // reader is not started, but the write loop still runs and sends the GOAWAY.
    if (!received.empty() && !take(received.data(), received.size()))
        m_readEnded = true;
    if (!m_readEnded)
        asio::co_spawn(m_conn.get_executor(), [self]() -> asio::awaitable<void> {
            std::array<char, 16384> buffer;
            for (;;) {
                auto [ec, n] =
                    co_await self->m_conn.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
                // Looked at before anything else: after finish() no more bytes may go into
                // nghttp2.
                if (self->m_ended)
                    break;
                if (ec) {
                    self->m_ended = true; // the client has gone: nothing more can reach it
                    break;
                }
                if (!self->take(buffer.data(), n))
                    break;
                self->wake();
            }
            self->m_readEnded = true;
            // The write loop may be asleep; it has to see m_readEnded to decide whether to stop.
            self->wake();
        }, asio::detached);
    co_await writeLoop();
    finish();
}

bool H2cSession::take(const char* data, size_t size)
{
    // The callbacks run inside this call, so streams may be added, dispatched or closed by the
    // time it returns.
    if (nghttp2_session_mem_recv(m_session, reinterpret_cast<const uint8_t*>(data), size) >= 0)
        return true;
    // A broken frame, or a client that does not follow the protocol: a GOAWAY tells it why, and the
    // connection ends once that is written.
    nghttp2_session_terminate_session(m_session, NGHTTP2_PROTOCOL_ERROR);
    return false;
}

asio::awaitable<void> H2cSession::writeLoop()
{
    const std::shared_ptr<H2cSession> self = shared_from_this();
    std::string out;
    while (!m_ended) {
        out.clear();
        const uint8_t* data = nullptr;
        // Gathers frames into one write. The size is checked before each piece, so the last may
        // take it past 65536. The bytes are copied because nghttp2 keeps them valid only until the
        // next call.
        for (ssize_t n; out.size() < 65536 && (n = nghttp2_session_mem_send(m_session, &data)) > 0;)
            out.append(reinterpret_cast<const char*>(data), size_t(n));
        if (!out.empty()) {
            // The limit runs only while a write is under way. When it passes, tick() closes the
            // connection, which ends the write with an error.
            m_deadlines.write(true, H2Deadlines::Clock::now());
            auto [ec, n] = co_await asio::async_write(m_conn, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
            m_deadlines.write(false, H2Deadlines::Clock::now());
            if (ec)
                break;
            // More may have been queued during the write, so nghttp2 is asked again before any
            // sleep.
            continue;
        }
        if (!nghttp2_session_want_read(m_session) && !nghttp2_session_want_write(m_session))
            break; // both sides have said goodbye
        if (m_readEnded && !nghttp2_session_want_write(m_session))
            break; // nothing more comes from the client, and all that was due is written
        // A wake() ends only a wait already begun. No co_await lies between the empty round above
        // and this wait, so a task queued on the same thread cannot slip in between and go
        // unnoticed.
        m_wake->expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await m_wake->async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }
    m_ended = true;
}

void H2cSession::finish()
{
    m_ended = true;
    if (m_tick)
        m_tick->cancel();
    H2AnswerBudget::instance().forget(m_budgetId);
    // Handlers still writing learn that their stream has gone, and those held back by flow control
    // are let go with that.
    for (auto& [id, s] : m_streams) {
        // Marked first, so that a handler that writes again after its release gets
        // connection_reset.
        s->closed = true;
        dropAnswer(*s);
        releaseHeld(s, asio::error::connection_reset);
        if (s->bodyWake)
            s->bodyWake->cancel();
        if (s->gone && !s->complete) {
            // Moved out before the call, so it runs once and may itself call stopWatching().
            const RequestBody::Gone gone = std::move(s->gone);
            s->gone = nullptr;
            gone("the client's connection ended");
        }
    }
    // Running handlers keep their stream through the shared pointer in answer().
    m_streams.clear();
    m_conn.close();
}

void H2cSession::wake()
{
    // Before open() there is no timer and no loop to wake.
    if (m_wake)
        m_wake->cancel();
}

void H2cSession::dispatch(int32_t id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    const std::shared_ptr<Stream> s = it->second;
    // A header list beyond the limit gets a proper 431 answer; a malformed one is reset below.
    if (s->tooLarge && !s->dispatched) {
        refuse(*s, 431, "Request Header Fields Too Large");
        return;
    }
    // The callbacks may come here more than once for a stream; the dispatched flag makes the later
    // calls do nothing.
    if (s->dispatched || s->refused) {
        if (s->refused && !s->dispatched)
            nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, id, NGHTTP2_PROTOCOL_ERROR);
        s->dispatched = true;
        return;
    }
    s->dispatched = true;
    ProxyRequest& r = s->request;
    if (s->method.empty() || s->path.empty()) { // CONNECT and broken requests
        nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, id, NGHTTP2_PROTOCOL_ERROR);
        return;
    }
    r.method_string(s->method);
    r.target(s->path);
    // The handler sees an HTTP/1.1 request. A Host field sent by the client is kept; the authority
    // fills in only when it is missing or empty.
    r.version(11);
    if (!s->authority.empty() && r[http::field::host].empty())
        r.set(http::field::host, s->authority);
    if (!s->cookies.empty())
        r.set(http::field::cookie, s->cookies);
    // A body of 3 bytes that has already ended gets Content-Length: 3, an empty one gets no length
    // field at all.
    if (s->bodyEnded && !r.count(http::field::content_length)) {
        if (!s->inbox.empty())
            r.content_length(s->inbox.size());
    } else if (!s->bodyEnded && !r.count(http::field::content_length)) {
        // A body of no declared length follows: HTTP/1.1 carries it in chunks.
        r.set(http::field::transfer_encoding, "chunked");
    }
    s->expects = !s->bodyEnded && boost::beast::iequals(r[http::field::expect], "100-continue");
    // Must exist before the handler's first read. Data can come before the dispatch, which is why
    // the callbacks test for the timer.
    s->bodyWake.emplace(m_conn.get_executor(), asio::steady_timer::time_point::max());
    s->head = r.method() == http::verb::head;
    s->newParser();
    s->running = true;
    // Counts tasks, not open streams: it falls when answer() ends, so resetting a stream does not
    // at once make room for another.
    ++m_running;
    countBusy();
    asio::co_spawn(m_conn.get_executor(), answer(shared_from_this(), s), asio::detached);
}

asio::awaitable<void> H2cSession::answer(std::shared_ptr<H2cSession> self, std::shared_ptr<Stream> s)
{
    // The handler writes plain HTTP/1.1 to this connection; the layer beneath brings the bytes
    // back to writeAnswer().
    breviaTCPConn conn = self->m_conn.wrap(std::make_shared<H2StreamLayer>(self, s, self->m_conn.get_executor()));
    H2RequestBody body(self, s);
    // The task starts inside the read that brought the request: the rest of that read is taken
    // first, so that a reset that came with the request leaves it unserved.
    co_await asio::post(self->m_conn.get_executor(), asio::use_awaitable);
    try {
        // A stream reset before its request began is not served at all.
        if (!s->closed && !self->m_ended) {
            co_await self->m_handler(s->request, body, conn);
        }
    } catch (...) {
        // An exception does not leave the task; it turns into a reset of this stream, and the
        // other streams go on.
        s->broken = true;
    }
    s->running = false;
    --self->m_running;
    // The handler has returned, so a later close must not call back into it.
    s->gone = nullptr;
    // What the handler left unread is dropped, its window given back.
    if (s->flowControlled && !self->m_ended && s->inbox.size() > s->inboxTaken)
        nghttp2_session_consume(self->m_session, s->id, s->inbox.size() - s->inboxTaken);
    s->inbox.clear();
    s->inboxTaken = 0;
    if (!s->complete && !s->broken && s->parser->got_some()) {
        // An answer without a declared length ends with its handler.
        error_code ec;
        // The parser accepts the end only where the answer allows it. One cut short of its
        // declared length gives an error, stays incomplete and is reset, so the client does not
        // take it for whole.
        s->parser->put_eof(ec);
        if (!ec && s->parser->is_done())
            s->complete = true;
    }
    if (!s->complete)
        s->broken = true;
    else if (self->m_resetDebt > 0)
        --self->m_resetDebt;
    // For a complete answer takeAnswer() resumes data that nghttp2 had deferred, so readAnswer()
    // can signal the end of the stream.
    if (!s->closed && !self->m_ended) {
        if (s->broken)
            nghttp2_submit_rst_stream(self->m_session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_INTERNAL_ERROR);
        else
            self->takeAnswer(*s);
    }
    self->countBusy();
    self->wake();
}

void H2cSession::resetAhead()
{
    // Three resets followed by two completed answers leave a debt of 1. The debt does not fall
    // below zero, so completed answers cannot be saved up against later resets.
    if (++m_resetDebt > kResetDebtLimit)
        nghttp2_session_terminate_session(m_session, NGHTTP2_ENHANCE_YOUR_CALM);
}

void H2cSession::refuse(Stream& s, unsigned status, const std::string& text)
{
    // Goes through the same parser as a handler's answer but starts no task, so m_running is left
    // alone.
    s.dispatched = true;
    s.head = s.method == "HEAD";
    s.newParser();
    std::ostringstream answer;
    answer << writeMsg(status, text);
    s.unparsed = answer.str();
    takeAnswer(s);
}

size_t H2cSession::answerRoom(const Stream& s) const
{
    // Until the head is submitted the windows do not matter, as HTTP/2 does not flow-control
    // header frames; what is still unparsed is bounded by the head's limit instead.
    if (!s.submitted)
        return kAnswerHeadLimit + 1 > s.unparsed.size() ? kAnswerHeadLimit + 1 - s.unparsed.size() : 0;
    // Data must fit both the stream's window and the connection's, so the smaller one counts. It
    // can be negative after the client lowers its initial window.
    const int32_t window = std::min(nghttp2_session_get_stream_remote_window_size(m_session, s.id),
                                    nghttp2_session_get_remote_window_size(m_session));
    if (window <= 0)
        return 0;
    // A window of 1000 bytes is raised to 65536, one of 5 MiB cut to 1 MiB. With a window of
    // 200000 and 150000 bytes held, 50000 are left, or less if the connection or the process has
    // less.
    const size_t limit = std::clamp(size_t(window), kAnswerPiece, kAnswerBufferLimit);
    const size_t held = s.unsent() + s.unparsed.size();
    const size_t connectionRoom = kConnectionAnswerLimit > m_held ? kConnectionAnswerLimit - m_held : 0;
    return std::min({limit > held ? limit - held : 0, connectionRoom, H2AnswerBudget::instance().available()});
}

bool H2cSession::writable(const Stream& s) const
{
    return !m_ended && s.submitted && !s.closed && !s.broken && answerRoom(s) > 0;
}

void H2cSession::waitWritable(const std::shared_ptr<Stream>& s, IoHandler handler)
{
    const auto executor = m_conn.get_executor();
    // The handler is posted in each case that ends at once. Before the head is submitted there is
    // no window to wait for, so the wait succeeds immediately.
    if (m_ended || s->closed || s->broken)
        asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(asio::error::connection_reset, 0); });
    else if (!s->submitted || answerRoom(*s) > 0)
        asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(error_code(), 0); });
    else
        hold(s, {}, true, std::move(handler));
}

void H2cSession::hold(const std::shared_ptr<Stream>& s, asio::const_buffer buffer, bool waitOnly, IoHandler handler)
{
    // A stream has one slot, for a write or a wait. The buffer's bytes are not copied: the caller
    // must keep them valid until its handler runs.
    s->heldWrite.emplace(std::move(handler));
    s->heldBuffer = buffer;
    s->heldWaitOnly = waitOnly;
    ++m_holding;
    // One wait on the process's budget is enough for the whole connection. While the budget has
    // bytes, window updates and sent data bring retryHeld() instead.
    if (m_awaitingBudget || H2AnswerBudget::instance().available() > 0)
        return;
    // Woken on this connection's executor once another connection gives bytes back.
    const auto executor = m_conn.get_executor();
    // Holds the session weakly, so waiting for the budget does not keep a finished connection
    // alive.
    auto again = [weak = weak_from_this()] {
        if (const std::shared_ptr<H2cSession> self = weak.lock()) {
            self->m_awaitingBudget = false;
            if (!self->m_ended)
                self->retryHeld();
        }
    };
    m_awaitingBudget = true;
    if (!H2AnswerBudget::instance().await(m_budgetId, [executor, again] { asio::post(executor, again); }))
        asio::post(executor, again); // room came meanwhile
}

void H2cSession::retryHeld()
{
    // releaseHeld() only posts, so the map does not change during the loop. Several streams may be
    // released for the same room; each measures it again when it runs and is held anew if it is
    // gone.
    for (auto& [id, s] : m_streams)
        if (s->heldWrite && answerRoom(*s) > 0)
            releaseHeld(s, error_code());
}

void H2cSession::writeAnswer(const std::shared_ptr<Stream>& s, asio::const_buffer buffer, IoHandler handler)
{
    const auto executor = m_conn.get_executor();
    if (m_ended || s->closed || s->broken) {
        asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(asio::error::connection_reset, 0); });
        return;
    }
    const size_t room = answerRoom(*s);
    if (room == 0) {
        hold(s, buffer, false, std::move(handler));
        return;
    }
    // May take less than offered: of 100000 bytes with room for 65536, 65536 are reported and the
    // rest is for the caller to write again.
    const size_t n = std::min(room, buffer.size());
    s->unparsed.append(static_cast<const char*>(buffer.data()), n);
    takeAnswer(*s);
    // The bytes just parsed may have broken the answer; then the write fails and reports none
    // taken.
    const error_code ec = s->broken ? error_code(asio::error::broken_pipe) : error_code();
    asio::post(executor, [h = std::move(handler), ec, n = ec ? 0 : n]() mutable { std::move(h)(ec, n); });
}

void H2cSession::releaseHeld(const std::shared_ptr<Stream>& s, error_code error)
{
    if (!s->heldWrite)
        return;
    // The slot is emptied before the retry is posted, since the retry may have to hold the same
    // write again.
    IoHandler h = std::move(*s->heldWrite);
    s->heldWrite.reset();
    --m_holding;
    if (error) {
        asio::post(m_conn.get_executor(), [h = std::move(h), error]() mutable { std::move(h)(error, 0); });
        return;
    }
    // Tried again once nghttp2 is done with what it is doing.
    asio::post(m_conn.get_executor(), [weak = weak_from_this(), s, buffer = s->heldBuffer, waitOnly = s->heldWaitOnly,
                                       h = std::move(h)]() mutable {
        const std::shared_ptr<H2cSession> self = weak.lock();
        if (!self)
            std::move(h)(asio::error::connection_reset, 0);
        else if (waitOnly)
            self->waitWritable(s, std::move(h));
        else
            self->writeAnswer(s, buffer, std::move(h));
    });
}

void H2cSession::recharge(Stream& s)
{
    const size_t held = s.unparsed.size() + s.unsent();
    if (held == s.charged)
        return;
    // s.charged is this stream's share of m_held. Going from 5000 to 3000 bytes lowers the total
    // by 2000; subtracting the old share first keeps the unsigned sum from wrapping. To be called
    // after either buffer changes.
    m_held = m_held - s.charged + held;
    H2AnswerBudget::instance().change(s.charged, held);
    s.charged = held;
}

void H2cSession::dropAnswer(Stream& s)
{
    // Swapping with an empty string frees the memory, which clear() may keep.
    std::string().swap(s.unparsed);
    std::string().swap(s.pending);
    s.sent = 0;
    recharge(s);
}

void H2cSession::takeAnswer(Stream& s)
{
    while (!s.unparsed.empty() && !s.complete && !s.broken) {
        error_code ec;
        const size_t used = s.parser->put(asio::buffer(s.unparsed), ec);
        s.unparsed.erase(0, used);
        // A head still incomplete stays in unparsed until the next write brings more of it.
        if (ec == http::error::need_more)
            break;
        if (ec) {
            s.broken = true;
            break;
        }
        if (s.parser->is_done()) {
            // After a 103 a fresh parser takes the bytes that follow, so a 200 in the same write
            // is still read in this loop.
            if (s.parser->status >= 200)
                s.complete = true;
            else
                s.newParser(); // an interim answer: the final one follows
        }
        // No error and no progress: without this the loop would not end.
        if (used == 0)
            break;
    }
    if (s.broken) {
        if (!s.closed && !m_ended)
            nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
        wake();
        return;
    }
    if (!s.submitted && s.parser->headerDone && s.parser->status >= 200 && !s.closed) {
        // Submitted once, as soon as the final head is parsed, without waiting for the body.
        // nghttp2 then fetches the body through readAnswer() as the windows allow.
        s.submitted = true;
        const std::string status = std::to_string(s.parser->status);
        static const std::string statusName = ":status";
        std::vector<nghttp2_nv> headers{h2Header(statusName, status)};
        for (const auto& [name, value] : s.parser->fields)
            headers.push_back(h2Header(name, value));
        nghttp2_data_provider provider{};
        provider.read_callback = &H2cCallbacks::readAnswer;
        if (nghttp2_submit_response(m_session, s.id, headers.data(), headers.size(), &provider) != 0)
            s.broken = true;
    } else if (s.submitted && s.deferred && (s.unsent() > 0 || s.complete) && !s.closed) {
        // readAnswer() had nothing to give, and nghttp2 does not ask again until the data is
        // resumed.
        s.deferred = false;
        nghttp2_session_resume_data(m_session, s.id);
    }
    recharge(s);
    wake();
}

void H2cSession::scheduleTick()
{
    m_tick->expires_after(kTick);
    // Each tick sets up the next one, until the timer is cancelled or the session has ended or
    // gone.
    m_tick->async_wait([weak = weak_from_this()](error_code ec) {
        const std::shared_ptr<H2cSession> self = weak.lock();
        if (ec || !self || self->m_ended)
            return;
        self->tick();
        self->scheduleTick();
    });
}

void H2cSession::tick()
{
    const auto now = H2Deadlines::Clock::now();
    // A handler may outlive its stream, so the connection is idle only when no stream is open and
    // no handler runs.
    m_deadlines.idle(m_streams.empty() && m_running == 0, now);
    const H2Deadlines::Passed passed = m_deadlines.passed(now);
    if (passed == H2Deadlines::Passed::Write) {
        // The client takes nothing: not even a GOAWAY would reach it.
        m_conn.close();
        return;
    }
    // Sent once: while the GOAWAY is still being written, later ticks go on to the streams below.
    if (passed != H2Deadlines::Passed::None && !m_deadlinePassed) {
        // Sent away with a GOAWAY that says why; the connection closes once it is written.
        m_deadlinePassed = true;
        const uint32_t code = passed == H2Deadlines::Passed::Idle ? NGHTTP2_NO_ERROR
            : passed == H2Deadlines::Passed::SettingsAck           ? NGHTTP2_SETTINGS_TIMEOUT
                                                                    : NGHTTP2_PROTOCOL_ERROR;
        nghttp2_session_terminate_session(m_session, code);
        wake();
        return;
    }
    // A stream with an answer to send whose window stays closed is reset, and its handler let go.
    bool reset = false;
    for (auto& [id, s] : m_streams) {
        const bool waiting = s->submitted && !s->closed && !s->broken && (s->heldWrite || s->unsent() > 0);
        // A stream with nothing to send counts as having an open window, which clears its stall.
        const int32_t window = !waiting ? 1
                                        : std::min(nghttp2_session_get_stream_remote_window_size(m_session, s->id),
                                                   nghttp2_session_get_remote_window_size(m_session));
        if (window > 0) {
            s->stalledSince.reset();
        } else if (!s->stalledSince) {
            // The first tick that finds the window closed only notes the time; later ticks measure
            // from it, and any opening in between starts it afresh.
            s->stalledSince = now;
        } else if (m_deadlines.stalled(*s->stalledSince, now)) {
            s->stalledSince.reset();
            s->broken = true;
            // This only queues the frame. onStreamClose() erases the stream once it is sent, so
            // the loop's iterator stays valid.
            nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_CANCEL);
            releaseHeld(s, asio::error::connection_reset);
            reset = true;
        }
    }
    if (reset)
        wake();
}

void H2cSession::countBusy()
{
    const bool busy = std::any_of(m_streams.begin(), m_streams.end(), [](const auto& s) { return s.second->running; });
    if (busy != m_wasBusy && m_busy) {
        // Set before the hook is called, which hears of changes only: a second stream beginning
        // while one runs does not call it again.
        m_wasBusy = busy;
        m_busy(busy);
    }
}

} // namespace Gantry
