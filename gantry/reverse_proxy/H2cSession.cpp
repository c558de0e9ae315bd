#include "reverse_proxy/H2cSession.h"

#include "reverse_proxy/H2AnswerBudget.h"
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
// The head of a handler's answer; the whole of it is always taken, so that it completes or fails.
constexpr size_t kAnswerHeadLimit = 64 * 1024;
// The request body a stream, and all streams of a connection together, may have sent and not yet
// had read: the flow-control windows the client is given.
constexpr int32_t kStreamWindow = 1 << 20;
constexpr int32_t kConnectionWindow = 4 << 20;
// A body of no declared length is held up to this much before its request is served.
constexpr size_t kAwaitedBody = 256 * 1024;
// A stream's decoded header list, written out as an HTTP/1.1 head would be: the same limit as that.
constexpr size_t kRequestHeadLimit = 8 * 1024;
// Requests served at once on a connection, those of streams the client has reset included.
constexpr uint32_t kMaxConcurrentStreams = 250;
// Streams reset by the client while being served, less the answers completed: beyond this the
// client resets faster than it is served, and the connection ends with ENHANCE_YOUR_CALM.
constexpr size_t kResetDebtLimit = kMaxConcurrentStreams;

// The time limits are checked this often.
constexpr auto kTick = std::chrono::seconds(1);

const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::atomic<uint64_t> g_nextBudgetId{1};

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Header fields of HTTP/1.1 that HTTP/2 does not carry.
bool connectionSpecific(const std::string& name)
{
    return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
        name == "transfer-encoding" || name == "upgrade" || name == "te" || name == "http2-settings";
}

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
    while (standard.size() % 4 != 0)
        standard += '=';
    std::string out(boost::beast::detail::base64::decoded_size(standard.size()), '\0');
    const auto used = boost::beast::detail::base64::decode(out.data(), standard.data(), standard.size());
    out.resize(used.first);
    return out;
}

nghttp2_nv header(const std::string& name, const std::string& value)
{
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
}

} // namespace

// Takes a handler's HTTP/1.1 answer apart as it is written: status, fields and body pieces.
class AnswerParser : public http::basic_parser<false>
{
public:
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    bool headerDone = false;
    std::string* body = nullptr;

private:
    void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int, error_code&) override {}
    void on_response_impl(int code, boost::beast::string_view, int, error_code&) override { status = code; }
    void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value, error_code&) override
    {
        std::string n = lower(std::string_view(name.data(), name.size()));
        if (!connectionSpecific(n))
            fields.emplace_back(std::move(n), std::string(value.data(), value.size()));
    }
    void on_header_impl(error_code&) override { headerDone = true; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view data, error_code&) override
    {
        body->append(data.data(), data.size());
        return data.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view data, error_code&) override
    {
        body->append(data.data(), data.size());
        return data.size();
    }
    void on_finish_impl(error_code&) override {}
};

struct H2cSession::Stream
{
    int32_t id = 0;
    ProxyRequest request;
    std::string method, path, authority, cookies;
    bool head = false;
    bool dispatched = false;
    bool refused = false; // its request broke a rule; reset
    bool tooLarge = false; // its header list is beyond the limit; answered 431
    size_t headerBytes = 0; // of its header list, written out as HTTP/1.1 would
    bool closed = false;  // nghttp2 has closed the stream
    bool running = false; // the front door serves it

    // The answer.
    std::unique_ptr<AnswerParser> parser;
    std::string unparsed; // written by the handler, not yet taken by the parser
    bool submitted = false;
    bool complete = false; // every byte of the answer is in `pending`
    bool broken = false;   // the answer could not be taken apart, or ended early
    bool deferred = false; // nghttp2 waits for more data
    std::string pending;   // body bytes not yet handed to nghttp2, from `sent` on
    size_t sent = 0;
    std::optional<IoHandler> heldWrite; // a handler's write waiting for room
    asio::const_buffer heldBuffer;
    bool heldWaitOnly = false; // the held write is a wait for room, with nothing to write
    size_t charged = 0;        // answer bytes counted in the connection's and the process's totals
    std::optional<H2Deadlines::Clock::time_point> stalledSince; // its window closed, with an answer to send

    // The request's body, as the client has sent it and the handler has not yet read it.
    std::string inbox;
    size_t inboxTaken = 0;
    bool bodyEnded = false;      // the client has sent the whole body
    bool flowControlled = true;  // the inbox came in DATA frames (not with an upgrade request)
    bool expects = false;        // "expect: 100-continue"
    bool continued = false;
    bool answering = false;
    std::optional<asio::steady_timer> bodyWake;
    RequestBody::Gone gone;

    void newParser()
    {
        parser = std::make_unique<AnswerParser>();
        parser->eager(true);
        parser->skip(head);
        parser->header_limit(kAnswerHeadLimit);
        parser->body_limit(boost::none);
        parser->body = &pending;
    }
    size_t unsent() const { return pending.size() - sent; }
};

// The stream layer that a stream's handler reads and writes: reading gives the end at once (the
// request's body came with it), writing hands the answer to the session.
class H2StreamLayer : public StreamLayer
{
public:
    H2StreamLayer(std::weak_ptr<H2cSession> session, std::shared_ptr<H2cSession::Stream> stream,
                  asio::any_io_executor executor)
        : m_session(std::move(session)), m_stream(std::move(stream)), m_executor(std::move(executor))
    {
    }
    asio::any_io_executor executor() override { return m_executor; }
    void asyncReadSome(asio::mutable_buffer, IoHandler handler) override
    {
        asio::post(m_executor, [h = std::move(handler)]() mutable { std::move(h)(asio::error::eof, 0); });
    }
    void asyncWriteSome(asio::const_buffer buffer, IoHandler handler) override
    {
        if (const std::shared_ptr<H2cSession> session = m_session.lock())
            session->writeAnswer(m_stream, buffer, std::move(handler));
        else
            asio::post(m_executor,
                       [h = std::move(handler)]() mutable { std::move(h)(asio::error::connection_reset, 0); });
    }
    bool writable() const override
    {
        const std::shared_ptr<H2cSession> session = m_session.lock();
        return session && session->writable(*m_stream);
    }
    void asyncWaitWritable(IoHandler handler) override
    {
        if (const std::shared_ptr<H2cSession> session = m_session.lock())
            session->waitWritable(m_stream, std::move(handler));
        else
            asio::post(m_executor,
                       [h = std::move(handler)]() mutable { std::move(h)(asio::error::connection_reset, 0); });
    }

private:
    std::weak_ptr<H2cSession> m_session;
    std::shared_ptr<H2cSession::Stream> m_stream;
    asio::any_io_executor m_executor;
};

// The body of one stream's request: its DATA as the client sends it. Reading opens the stream's
// window by what was read, so the client sends no more than the handler takes.
class H2RequestBody : public RequestBody
{
public:
    H2RequestBody(std::weak_ptr<H2cSession> session, std::shared_ptr<H2cSession::Stream> stream)
        : m_session(std::move(session)), m_stream(std::move(stream))
    {
    }

    asio::awaitable<Read> read(asio::mutable_buffer into) override
    {
        H2cSession::Stream& s = *m_stream;
        for (;;) {
            const std::shared_ptr<H2cSession> session = m_session.lock();
            const size_t ready = s.inbox.size() - s.inboxTaken;
            if (ready > 0 && into.size() > 0) {
                const size_t n = std::min(ready, into.size());
                std::memcpy(into.data(), s.inbox.data() + s.inboxTaken, n);
                s.inboxTaken += n;
                if (s.inboxTaken == s.inbox.size()) {
                    s.inbox.clear();
                    s.inboxTaken = 0;
                }
                if (session && !session->m_ended && s.flowControlled) {
                    nghttp2_session_consume(session->m_session, s.id, n);
                    session->wake();
                }
                co_return Read{error_code(), n};
            }
            if (s.bodyEnded)
                co_return Read{error_code(), 0};
            if (!session || session->m_ended || s.closed)
                co_return Read{asio::error::connection_reset, 0};
            s.bodyWake->expires_at(asio::steady_timer::time_point::max());
            auto [ec] = co_await s.bodyWake->async_wait(asio::as_tuple(asio::use_awaitable));
            (void)ec;
        }
    }
    bool done() const override { return m_stream->bodyEnded && m_stream->inbox.size() == m_stream->inboxTaken; }
    bool expectsContinue() const override { return m_stream->expects; }

    asio::awaitable<error_code> letContinue() override
    {
        H2cSession::Stream& s = *m_stream;
        const std::shared_ptr<H2cSession> session = m_session.lock();
        if (!s.expects || s.continued || s.answering || !session || session->m_ended || s.closed)
            co_return error_code();
        s.continued = true;
        static const std::string status = ":status", hundred = "100";
        const nghttp2_nv nv = header(status, hundred);
        nghttp2_submit_headers(session->m_session, NGHTTP2_FLAG_NONE, s.id, nullptr, &nv, 1, nullptr);
        session->wake();
        co_return error_code();
    }
    // Other interim answers are not passed on over HTTP/2.
    asio::awaitable<error_code> relayInterim(std::string) override { co_return error_code(); }
    asio::awaitable<void> beginAnswer() override
    {
        m_stream->answering = true;
        co_return;
    }
    void watchClient(Gone gone) override
    {
        const std::shared_ptr<H2cSession> session = m_session.lock();
        if (!session || session->m_ended || m_stream->closed) {
            asio::post(m_stream->bodyWake->get_executor(), [gone = std::move(gone)] { gone("the client closed the stream"); });
            return;
        }
        m_stream->gone = std::move(gone);
    }
    void stopWatching() override { m_stream->gone = nullptr; }
    bool clientGone() const override
    {
        const std::shared_ptr<H2cSession> session = m_session.lock();
        return !session || session->m_ended || m_stream->closed;
    }

private:
    std::weak_ptr<H2cSession> m_session;
    std::shared_ptr<H2cSession::Stream> m_stream;
};

struct H2cCallbacks
{
    static H2cSession::Stream* find(void* user, int32_t id)
    {
        auto& streams = static_cast<H2cSession*>(user)->m_streams;
        const auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    static int onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user)
    {
        auto* self = static_cast<H2cSession*>(user);
        // A header block has begun: it is to complete within the head's limit.
        self->m_deadlines.head(true, H2Deadlines::Clock::now());
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            if (self->m_running >= kMaxConcurrentStreams) {
                // The requests of reset streams still count: no more is served until some end, and
                // a request refused so is one more reset ahead of the serving.
                nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
                self->resetAhead();
                return 0;
            }
            auto stream = std::make_shared<H2cSession::Stream>();
            stream->id = frame->hd.stream_id;
            self->m_streams[stream->id] = std::move(stream);
        }
        return 0;
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                        const uint8_t* value, size_t valueLength, uint8_t, void* user)
    {
        H2cSession::Stream* s = find(user, frame->hd.stream_id);
        if (!s || s->dispatched || s->tooLarge)
            return 0;
        // The decoded list is bounded as it comes, whatever few bytes of references carried it.
        s->headerBytes += nameLength + valueLength + 4;
        if (s->headerBytes > kRequestHeadLimit) {
            s->tooLarge = true;
            s->request = {};
            s->cookies.clear();
            return 0;
        }
        const std::string_view n(reinterpret_cast<const char*>(name), nameLength);
        const std::string_view v(reinterpret_cast<const char*>(value), valueLength);
        if (n == ":method")
            s->method = v;
        else if (n == ":path")
            s->path = v;
        else if (n == ":authority")
            s->authority = v;
        else if (n == ":scheme")
            ;
        else if (!n.empty() && n.front() == ':')
            s->refused = true;
        else if (n == "cookie") // HTTP/2 may split the cookies into several fields
            s->cookies += (s->cookies.empty() ? "" : "; ") + std::string(v);
        else
            s->request.insert(boost::beast::string_view(n.data(), n.size()), boost::beast::string_view(v.data(), v.size()));
        return 0;
    }

    static int onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user)
    {
        auto* self = static_cast<H2cSession*>(user);
        // A whole frame: no header block is left open (its continuations come before any other
        // frame), and the client's preface and settings, the first frame, have come.
        self->m_deadlines.head(false, H2Deadlines::Clock::now());
        if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK))
            self->m_deadlines.settingsAck(false, H2Deadlines::Clock::now());
        // A window opened, or all of them by new settings: held answers may go on.
        if ((frame->hd.type == NGHTTP2_WINDOW_UPDATE || frame->hd.type == NGHTTP2_SETTINGS) && self->m_holding > 0)
            self->retryHeld();
        const bool ends = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
        H2cSession::Stream* s = find(user, frame->hd.stream_id);
        if (!s)
            return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            s->bodyEnded = ends;
            // A body of no declared length is awaited a little: one that ends soon goes on with its
            // length, a longer one in chunks. A client waiting for 100 Continue is served at once,
            // and a header list beyond the limit refused at once.
            if (ends || s->tooLarge || s->request.count(http::field::content_length) ||
                boost::beast::iequals(s->request[http::field::expect], "100-continue"))
                self->dispatch(frame->hd.stream_id);
        } else if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) && ends) {
            s->bodyEnded = true;
            if (s->bodyWake)
                s->bodyWake->cancel();
            if (!s->dispatched)
                self->dispatch(frame->hd.stream_id);
        }
        return 0;
    }

    static int onDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user)
    {
        H2cSession::Stream* s = find(user, id);
        if (!s || (s->dispatched && !s->running) || s->refused) {
            // Nobody reads this body: it is dropped, and the window stays open for the others.
            nghttp2_session_consume(session, id, length);
            return 0;
        }
        s->inbox.append(reinterpret_cast<const char*>(data), length);
        if (s->bodyWake)
            s->bodyWake->cancel();
        if (!s->dispatched && s->inbox.size() >= kAwaitedBody)
            static_cast<H2cSession*>(user)->dispatch(id);
        return 0;
    }

    static int onStreamClose(nghttp2_session*, int32_t id, uint32_t code, void* user)
    {
        auto* self = static_cast<H2cSession*>(user);
        const auto it = self->m_streams.find(id);
        if (it == self->m_streams.end())
            return 0;
        const std::shared_ptr<H2cSession::Stream> s = it->second;
        self->m_streams.erase(it);
        s->closed = true;
        self->dropAnswer(*s);
        self->releaseHeld(s, asio::error::connection_reset);
        if (s->running && !s->complete && !s->broken)
            self->resetAhead();
        if (s->bodyWake)
            s->bodyWake->cancel();
        if (s->gone && !s->complete) {
            // The client has given up on a request that is still being served.
            const RequestBody::Gone gone = std::move(s->gone);
            s->gone = nullptr;
            gone(std::string("stream closed: ") + nghttp2_http2_strerror(code));
        }
        self->countBusy();
        return 0;
    }

    static ssize_t readAnswer(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length, uint32_t* flags,
                              nghttp2_data_source*, void* user)
    {
        auto* self = static_cast<H2cSession*>(user);
        const auto found = self->m_streams.find(id);
        if (found == self->m_streams.end()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        }
        const std::shared_ptr<H2cSession::Stream> s = found->second;
        const size_t n = std::min(length, s->unsent());
        std::memcpy(buffer, s->pending.data() + s->sent, n);
        s->sent += n;
        if (s->sent > (1u << 16) && s->sent * 2 > s->pending.size()) {
            s->pending.erase(0, s->sent);
            s->sent = 0;
        }
        self->recharge(*s);
        // What went makes room for this stream and, within the totals, for the others.
        if (self->m_holding > 0)
            self->retryHeld();
        if (s->unsent() == 0) {
            if (s->complete)
                *flags |= NGHTTP2_DATA_FLAG_EOF;
            else if (n == 0) {
                s->deferred = true;
                return NGHTTP2_ERR_DEFERRED;
            }
        }
        return ssize_t(n);
    }
};

bool H2cSession::mayBePreface(std::string_view received)
{
    const std::string_view preface(kPreface, sizeof kPreface - 1);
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
    return payload && payload->size() % 6 == 0;
}

H2cSession::H2cSession(breviaTCPConn conn, Handler handler, BusyHook busy, const clientTimeouts& limits)
    : m_conn(std::move(conn)), m_handler(std::move(handler)), m_busy(std::move(busy)),
      m_deadlines(H2Deadlines::Limits{limits.keepAlive, limits.header, limits.body, limits.body}),
      m_budgetId(g_nextBudgetId++)
{
}

H2cSession::~H2cSession()
{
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
    const int made = nghttp2_session_server_new2(&m_session, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0)
        return false;
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, uint32_t(kStreamWindow)},
                                               {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, uint32_t(kRequestHeadLimit)}};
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
    return nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0 &&
        nghttp2_session_set_local_window_size(m_session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

asio::awaitable<void> H2cSession::runPreface(std::string received)
{
    if (!open())
        co_return;
    auto awaited = serve(std::move(received));
    co_await std::move(awaited);
}

asio::awaitable<void> H2cSession::runUpgrade(ProxyRequest request, std::string received)
{
    const auto encoded = request["HTTP2-Settings"];
    const std::optional<std::string> payload = settingsPayload(std::string_view(encoded.data(), encoded.size()));
    if (!payload || !open())
        co_return;
    static const std::string switching = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(m_conn, asio::buffer(switching), asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return;
    const bool head = request.method() == http::verb::head;
    if (nghttp2_session_upgrade2(m_session, reinterpret_cast<const uint8_t*>(payload->data()), payload->size(),
                                 head ? 1 : 0, nullptr) != 0)
        co_return;
    auto stream = std::make_shared<Stream>();
    stream->id = 1;
    stream->method = std::string(request.method_string());
    stream->path = std::string(request.target());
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
    auto awaited = serve(std::move(received));
    co_await std::move(awaited);
}

asio::awaitable<void> H2cSession::serve(std::string received)
{
    const std::shared_ptr<H2cSession> self = shared_from_this();
    if (!received.empty() && !take(received.data(), received.size()))
        m_readEnded = true;
    if (!m_readEnded)
        asio::co_spawn(m_conn.get_executor(), [self]() -> asio::awaitable<void> {
            std::array<char, 16384> buffer;
            for (;;) {
                auto [ec, n] =
                    co_await self->m_conn.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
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
            self->wake();
        }, asio::detached);
    auto awaited = writeLoop();
    co_await std::move(awaited);
    finish();
}

bool H2cSession::take(const char* data, size_t size)
{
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
        for (ssize_t n; out.size() < 65536 && (n = nghttp2_session_mem_send(m_session, &data)) > 0;)
            out.append(reinterpret_cast<const char*>(data), size_t(n));
        if (!out.empty()) {
            m_deadlines.write(true, H2Deadlines::Clock::now());
            auto [ec, n] = co_await asio::async_write(m_conn, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
            m_deadlines.write(false, H2Deadlines::Clock::now());
            if (ec)
                break;
            continue;
        }
        if (!nghttp2_session_want_read(m_session) && !nghttp2_session_want_write(m_session))
            break; // both sides have said goodbye
        if (m_readEnded && !nghttp2_session_want_write(m_session))
            break; // nothing more comes from the client, and all that was due is written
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
        s->closed = true;
        dropAnswer(*s);
        releaseHeld(s, asio::error::connection_reset);
        if (s->bodyWake)
            s->bodyWake->cancel();
        if (s->gone && !s->complete) {
            const RequestBody::Gone gone = std::move(s->gone);
            s->gone = nullptr;
            gone("the client's connection ended");
        }
    }
    m_streams.clear();
    m_conn.close();
}

void H2cSession::wake()
{
    if (m_wake)
        m_wake->cancel();
}

void H2cSession::dispatch(int32_t id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    const std::shared_ptr<Stream> s = it->second;
    if (s->tooLarge && !s->dispatched) {
        refuse(*s, 431, "Request Header Fields Too Large");
        return;
    }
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
    r.version(11);
    if (!s->authority.empty() && r[http::field::host].empty())
        r.set(http::field::host, s->authority);
    if (!s->cookies.empty())
        r.set(http::field::cookie, s->cookies);
    if (s->bodyEnded && !r.count(http::field::content_length)) {
        if (!s->inbox.empty())
            r.content_length(s->inbox.size());
    } else if (!s->bodyEnded && !r.count(http::field::content_length)) {
        // A body of no declared length follows: HTTP/1.1 carries it in chunks.
        r.set(http::field::transfer_encoding, "chunked");
    }
    s->expects = !s->bodyEnded && boost::beast::iequals(r[http::field::expect], "100-continue");
    s->bodyWake.emplace(m_conn.get_executor(), asio::steady_timer::time_point::max());
    s->head = r.method() == http::verb::head;
    s->newParser();
    s->running = true;
    ++m_running;
    countBusy();
    asio::co_spawn(m_conn.get_executor(), answer(shared_from_this(), s), asio::detached);
}

asio::awaitable<void> H2cSession::answer(std::shared_ptr<H2cSession> self, std::shared_ptr<Stream> s)
{
    breviaTCPConn conn = self->m_conn.wrap(std::make_shared<H2StreamLayer>(self, s, self->m_conn.get_executor()));
    H2RequestBody body(self, s);
    // The task starts inside the read that brought the request: the rest of that read is taken
    // first, so that a reset that came with the request leaves it unserved.
    co_await asio::post(self->m_conn.get_executor(), asio::use_awaitable);
    try {
        // A stream reset before its request began is not served at all.
        if (!s->closed && !self->m_ended) {
            auto awaited = self->m_handler(s->request, body, conn);
            co_await std::move(awaited);
        }
    } catch (...) {
        s->broken = true;
    }
    s->running = false;
    --self->m_running;
    s->gone = nullptr;
    // What the handler left unread is dropped, its window given back.
    if (s->flowControlled && !self->m_ended && s->inbox.size() > s->inboxTaken)
        nghttp2_session_consume(self->m_session, s->id, s->inbox.size() - s->inboxTaken);
    s->inbox.clear();
    s->inboxTaken = 0;
    if (!s->complete && !s->broken && s->parser->got_some()) {
        // An answer without a declared length ends with its handler.
        error_code ec;
        s->parser->put_eof(ec);
        if (!ec && s->parser->is_done())
            s->complete = true;
    }
    if (!s->complete)
        s->broken = true;
    else if (self->m_resetDebt > 0)
        --self->m_resetDebt;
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
    if (++m_resetDebt > kResetDebtLimit)
        nghttp2_session_terminate_session(m_session, NGHTTP2_ENHANCE_YOUR_CALM);
}

void H2cSession::refuse(Stream& s, unsigned status, const std::string& text)
{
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
    if (!s.submitted)
        return kAnswerHeadLimit + 1 > s.unparsed.size() ? kAnswerHeadLimit + 1 - s.unparsed.size() : 0;
    const int32_t window = std::min(nghttp2_session_get_stream_remote_window_size(m_session, s.id),
                                    nghttp2_session_get_remote_window_size(m_session));
    if (window <= 0)
        return 0;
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
    if (m_ended || s->closed || s->broken)
        asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(asio::error::connection_reset, 0); });
    else if (!s->submitted || answerRoom(*s) > 0)
        asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(error_code(), 0); });
    else
        hold(s, {}, true, std::move(handler));
}

void H2cSession::hold(const std::shared_ptr<Stream>& s, asio::const_buffer buffer, bool waitOnly, IoHandler handler)
{
    s->heldWrite.emplace(std::move(handler));
    s->heldBuffer = buffer;
    s->heldWaitOnly = waitOnly;
    ++m_holding;
    if (m_awaitingBudget || H2AnswerBudget::instance().available() > 0)
        return;
    // Woken on this connection's executor once another connection gives bytes back.
    const auto executor = m_conn.get_executor();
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
    const size_t n = std::min(room, buffer.size());
    s->unparsed.append(static_cast<const char*>(buffer.data()), n);
    takeAnswer(*s);
    const error_code ec = s->broken ? error_code(asio::error::broken_pipe) : error_code();
    asio::post(executor, [h = std::move(handler), ec, n = ec ? 0 : n]() mutable { std::move(h)(ec, n); });
}

void H2cSession::releaseHeld(const std::shared_ptr<Stream>& s, error_code error)
{
    if (!s->heldWrite)
        return;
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
    m_held = m_held - s.charged + held;
    H2AnswerBudget::instance().change(s.charged, held);
    s.charged = held;
}

void H2cSession::dropAnswer(Stream& s)
{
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
        if (ec == http::error::need_more)
            break;
        if (ec) {
            s.broken = true;
            break;
        }
        if (s.parser->is_done()) {
            if (s.parser->status >= 200)
                s.complete = true;
            else
                s.newParser(); // an interim answer: the final one follows
        }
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
        s.submitted = true;
        const std::string status = std::to_string(s.parser->status);
        static const std::string statusName = ":status";
        std::vector<nghttp2_nv> headers{header(statusName, status)};
        for (const auto& [name, value] : s.parser->fields)
            headers.push_back(header(name, value));
        nghttp2_data_provider provider{};
        provider.read_callback = &H2cCallbacks::readAnswer;
        if (nghttp2_submit_response(m_session, s.id, headers.data(), headers.size(), &provider) != 0)
            s.broken = true;
    } else if (s.submitted && s.deferred && (s.unsent() > 0 || s.complete) && !s.closed) {
        s.deferred = false;
        nghttp2_session_resume_data(m_session, s.id);
    }
    recharge(s);
    wake();
}

void H2cSession::scheduleTick()
{
    m_tick->expires_after(kTick);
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
    m_deadlines.idle(m_streams.empty() && m_running == 0, now);
    const H2Deadlines::Passed passed = m_deadlines.passed(now);
    if (passed == H2Deadlines::Passed::Write) {
        // The client takes nothing: not even a GOAWAY would reach it.
        m_conn.close();
        return;
    }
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
        const int32_t window = !waiting ? 1
                                        : std::min(nghttp2_session_get_stream_remote_window_size(m_session, s->id),
                                                   nghttp2_session_get_remote_window_size(m_session));
        if (window > 0) {
            s->stalledSince.reset();
        } else if (!s->stalledSince) {
            s->stalledSince = now;
        } else if (m_deadlines.stalled(*s->stalledSince, now)) {
            s->stalledSince.reset();
            s->broken = true;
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
        m_wasBusy = busy;
        m_busy(busy);
    }
}

} // namespace Gantry
