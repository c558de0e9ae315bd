#include "reverse_proxy/H2cCallbacks.h"

#include "reverse_proxy/H2cStream_p.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

H2cSession::Stream* H2cCallbacks::find(void* user, int32_t id)
{
    auto& streams = static_cast<H2cSession*>(user)->m_streams;
    const auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
}

int H2cCallbacks::onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user)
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

int H2cCallbacks::onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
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

int H2cCallbacks::onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user)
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

int H2cCallbacks::onDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t length,
                              void* user)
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

int H2cCallbacks::onStreamClose(nghttp2_session*, int32_t id, uint32_t code, void* user)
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

ssize_t H2cCallbacks::readAnswer(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length, uint32_t* flags,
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

} // namespace Gantry
