#pragma once

// The state of one stream of a cleartext HTTP/2 session, shared by the session, its nghttp2
// callbacks, and the stream layer and request body its handler uses; with the limits they share.

#include "reverse_proxy/H2AnswerParser.h"
#include "reverse_proxy/H2cSession.h"

#include <boost/asio/steady_timer.hpp>

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Gantry {

// The head of a handler's answer; the whole of it is always taken, so that it completes or fails.
inline constexpr size_t kAnswerHeadLimit = 64 * 1024;
// A body of no declared length is held up to this much before its request is served.
inline constexpr size_t kAwaitedBody = 256 * 1024;
// A stream's decoded header list, written out as an HTTP/1.1 head would be: the same limit as that.
inline constexpr size_t kRequestHeadLimit = 8 * 1024;
// Requests served at once on a connection, those of streams the client has reset included.
inline constexpr uint32_t kMaxConcurrentStreams = 250;

// A header field for nghttp2 that points into the two strings.
inline nghttp2_nv h2Header(const std::string& name, const std::string& value)
{
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
}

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
    std::unique_ptr<H2AnswerParser> parser;
    std::string unparsed; // written by the handler, not yet taken by the parser
    bool submitted = false;
    bool complete = false; // every byte of the answer is in `pending`
    bool broken = false;   // the answer could not be taken apart, or ended early
    bool deferred = false; // nghttp2 waits for more data
    std::string pending;   // body bytes not yet handed to nghttp2, from `sent` on
    size_t sent = 0;
    std::optional<IoHandler> heldWrite; // a handler's write waiting for room
    boost::asio::const_buffer heldBuffer;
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
    std::optional<boost::asio::steady_timer> bodyWake;
    uint64_t bodyReceived = 0;                       // read by the handler so far
    std::chrono::steady_clock::duration bodyWaited{}; // spent by the handler waiting for more
    bool bodyTooSlow = false;                         // reset for falling behind the minimum rate
    RequestBody::Gone gone;

    void newParser()
    {
        parser = std::make_unique<H2AnswerParser>();
        parser->eager(true);
        parser->skip(head);
        parser->header_limit(kAnswerHeadLimit);
        parser->body_limit(boost::none);
        parser->body = &pending;
    }
    size_t unsent() const { return pending.size() - sent; }
};

} // namespace Gantry
