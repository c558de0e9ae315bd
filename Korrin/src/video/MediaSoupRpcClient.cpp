/*
 * Exchanges JSON requests, replies and notifications over one WebSocket, on an io_context driven
 * by a single thread of the client's own. The public operations dispatch to a strand, where the
 * connection state in Impl is changed; the atomics closing and connected are also used from other
 * threads. open() leads through name resolution, TCP, optional TLS and the WebSocket handshake to
 * a read loop, each step started by the completion of the one before. A failed step ends in
 * reportLoss(), close() in doClose(), and both fail the pending requests through
 * fireDisconnected().
 */
#include "video/MediaSoupRpcClient.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "video/MediaServiceUrl.h"

#include "ferrow/Trace.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Korrin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;
using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Caller callbacks never throw into the event loop.
template <typename F, typename... A>
void callQuietly(const F& f, A&&... args)
{
    // An unset std::function is skipped, so onConnected and onDisconnected may stay empty.
    if (!f)
        return;
    try {
        f(std::forward<A>(args)...);
    } catch (...) {
    }
}

asio::ssl::context makeTlsContext(bool verify)
{
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX* native = context.native_handle();
    // Minimum and maximum are equal, so exactly TLS 1.2 is negotiated; the handshake fails with a
    // service that does not speak it.
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1)
        throw std::runtime_error("MediaSoupRpcClient: cannot restrict TLS to version 1.2");
    context.set_options(asio::ssl::context::no_compression);
    // This has the certificate chain checked against the default trust store. That the certificate
    // names the right host is a separate check, which Impl::open() sets on each TLS stream.
    if (verify) {
        context.set_default_verify_paths();
        context.set_verify_mode(asio::ssl::verify_peer);
    } else {
        context.set_verify_mode(asio::ssl::verify_none);
    }
    return context;
}

// Makes the callback's error text from a reply's "error" member: absent or null gives the empty
// text that means success, a string is taken as it is, and another value is serialized, so
// {"code":4} arrives as that JSON text.
std::string errorText(const json::value* error)
{
    if (!error || error->is_null())
        return std::string();
    if (const json::string* text = error->if_string())
        return std::string(text->data(), text->size());
    return json::serialize(*error);
}

} // namespace

struct MediaSoupRpcClient::Impl {
    // A request waiting for its reply. Reply, time-out and disconnection each take the entry out
    // of the map before calling the callback, so whichever comes first is the one that calls it.
    struct PendingRequest {
        ResultCallback callback;
        std::unique_ptr<asio::steady_timer> timer;
    };

    // One connection attempt; every step holds it, and through it the client.
    struct OpenCtx {
        std::shared_ptr<MediaSoupRpcClient> self;
        bool tls = false;
        std::string host;
        std::string port;
        std::string path;
        std::string target;
        std::string hostHeader;
        std::unique_ptr<tcp::resolver> resolver;
    };

    explicit Impl(Config c)
        : config(std::move(c))
        , work(asio::make_work_guard(ioc))
        , strand(asio::make_strand(ioc))
        , tlsContext(makeTlsContext(config.verifyTls))
    {
    }

    // The order of declaration matters: members are destroyed in reverse, and the streams and
    // timers further down use ioc and tlsContext, so these must stay above them. The constructor
    // also reads config to build tlsContext.
    Config config;
    asio::io_context ioc;
    // Keeps ioc.run() from returning while nothing is outstanding, as before open(). Once it is
    // reset, the network thread ends after the remaining operations have completed.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    Strand strand;
    asio::ssl::context tlsContext;
    std::thread thread;
    // Lets several threads close at once: one joins the network thread, the others wait here and
    // then find it no longer joinable.
    Locking::Mutex joinMutex;
    std::atomic<bool> connected{false};
    // Set by close() or the destructor and never cleared. Connection and read completions that
    // find it set return without reporting, because doClose() reports "closed" itself.
    std::atomic<bool> closing{false};
    bool opened = false;
    // Set when the last reference went on the network thread: the thread frees the state after its loop.
    bool freeAfterLoop = false;
    std::unique_ptr<PlainStream> plain;
    std::unique_ptr<TlsStream> tls;
    beast::flat_buffer readBuffer;
    uint64_t counter = 1;
    std::unordered_map<std::string, PendingRequest> pending;
    std::unordered_map<std::string, std::vector<NotificationHandler>> handlers;
    std::function<void()> onConnected;
    DisconnectedCallback onDisconnected;
    // While writing is true, the front is the message being sent. A deque leaves it in place when
    // push_back adds more, so the buffer handed to async_write stays valid.
    std::deque<std::string> writeQueue;
    bool writing = false;
    bool lossReported = false;
    // Weak because the attempt holds the client: a strong reference here would form a cycle. It
    // expires by itself once the last connection step has let go of the attempt.
    std::weak_ptr<OpenCtx> attempt;

    // Calls f with the stream that open() created and does nothing before that. The plain and TLS
    // streams are different types, so f has to be a generic lambda.
    template <typename F>
    void withStream(F&& f)
    {
        if (plain)
            f(*plain);
        else if (tls)
            f(*tls);
    }

    void open(const std::shared_ptr<MediaSoupRpcClient>& self);
    void resolved(const std::shared_ptr<OpenCtx>& ctx, const beast::error_code& ec,
                  const tcp::resolver::results_type& results);
    void tcpConnected(const std::shared_ptr<OpenCtx>& ctx);
    void performWsHandshake(const std::shared_ptr<OpenCtx>& ctx);
    void startRead(const std::shared_ptr<MediaSoupRpcClient>& self);
    void handleText(const std::string& text);
    void dispatchInner(const std::string& id, const json::object& message);
    void sendRequest(const std::shared_ptr<MediaSoupRpcClient>& self, const std::string& type, const json::value& data,
                     const ResultCallback& callback);
    void writeNext(const std::shared_ptr<MediaSoupRpcClient>& self);
    void reportLoss(const std::string& reason);
    void fireDisconnected(const std::string& reason);
    void doClose();
    void closeSocket();
};

void MediaSoupRpcClient::Impl::open(const std::shared_ptr<MediaSoupRpcClient>& self)
{
    if (opened || closing)
        return;
    opened = true;
    const MediaServiceUrl url = MediaServiceUrl::parse(config.wsUrl);
    // An unusable address is reported like a lost connection: the disconnected callback gets the
    // reason, while the caller of open() sees no error.
    if (url.error == MediaServiceUrl::Error::BadScheme) {
        reportLoss("MediaSoupRpcClient: wsUrl must start with ws:// or wss:// (" + config.wsUrl + ")");
        return;
    }
    if (url.error == MediaServiceUrl::Error::MissingHost) {
        reportLoss("MediaSoupRpcClient: wsUrl missing host (" + config.wsUrl + ")");
        return;
    }
    auto ctx = std::make_shared<OpenCtx>();
    ctx->self = self;
    ctx->tls = url.tls;
    ctx->host = url.host;
    ctx->port = url.port;
    ctx->path = url.path;
    // With the path "/ws?a=1" and the peer id "p 1" the target is "/ws?peerId=p%201".
    ctx->target = url.targetForPeer(config.peerId);
    ctx->hostHeader = url.hostHeader();
    if (url.tls) {
        // Streams and resolver are built on the strand, so their completions run there too, never
        // at the same time as a dispatched public call.
        tls = std::make_unique<TlsStream>(strand, tlsContext);
        SSL* native = tls->next_layer().native_handle();
        if (SSL_set_tlsext_host_name(native, url.host.c_str()) != 1) {
            reportLoss("tls: SNI setup failed");
            return;
        }
        if (config.verifyTls) {
            // The certificate must name the host of the address: an IP address or a DNS name.
            beast::error_code parseError;
            asio::ip::make_address(url.host, parseError);
            X509_VERIFY_PARAM* param = SSL_get0_param(native);
            const int set = parseError ? X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size())
                                       : X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
            if (set != 1) {
                reportLoss("tls: SNI setup failed");
                return;
            }
        }
    } else {
        plain = std::make_unique<PlainStream>(strand);
    }
    ctx->resolver = std::make_unique<tcp::resolver>(strand);
    attempt = ctx;
    // The lambda's ctx holds the client, which therefore outlives the lookup even if the caller
    // has dropped its last reference.
    ctx->resolver->async_resolve(ctx->host, ctx->port,
                                 [ctx](const beast::error_code& ec, const tcp::resolver::results_type& results) {
                                     ctx->self->d->resolved(ctx, ec, results);
                                 });
}

void MediaSoupRpcClient::Impl::resolved(const std::shared_ptr<OpenCtx>& ctx, const beast::error_code& ec,
                                        const tcp::resolver::results_type& results)
{
    // The lookup may complete after close(). Connecting then would open a socket again after
    // doClose() closed it, and keep the network thread from ending.
    if (closing)
        return;
    if (ec) {
        reportLoss("resolve: " + ec.message());
        return;
    }
    withStream([&](auto& stream) {
        beast::tcp_stream& tcpStream = beast::get_lowest_layer(stream);
        // One deadline for the TCP connection and the TLS handshake together: with 15000 ms, a
        // connection made after 5 seconds leaves 10 for TLS.
        tcpStream.expires_after(std::chrono::milliseconds(config.connectTimeoutMs));
        tcpStream.async_connect(results, [ctx](const beast::error_code& error, const tcp::endpoint&) {
            Impl& d = *ctx->self->d;
            if (d.closing)
                return;
            if (error) {
                d.reportLoss("connect: " + error.message());
                return;
            }
            d.tcpConnected(ctx);
        });
    });
}

void MediaSoupRpcClient::Impl::tcpConnected(const std::shared_ptr<OpenCtx>& ctx)
{
    // A request longer than one write of the WebSocket stream goes out in several segments; with Nagle's
    // delay the last waits for the service's delayed ACK of the first, tens of milliseconds.
    withStream([](auto& stream) {
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true), ignored);
    });
    if (!tls) {
        performWsHandshake(ctx);
        return;
    }
    // Still under the connection's deadline.
    tls->next_layer().async_handshake(asio::ssl::stream_base::client, [ctx](const beast::error_code& error) {
        Impl& d = *ctx->self->d;
        if (d.closing)
            return;
        if (error) {
            d.reportLoss("tls handshake: " + error.message());
            return;
        }
        d.performWsHandshake(ctx);
    });
}

void MediaSoupRpcClient::Impl::performWsHandshake(const std::shared_ptr<OpenCtx>& ctx)
{
    withStream([&](auto& stream) {
        // From here the WebSocket stream's own timeouts apply. The earlier deadline has to be
        // lifted, or it would still be running and cut off the established connection.
        beast::get_lowest_layer(stream).expires_never();
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = std::chrono::milliseconds(config.wsHandshakeTimeoutMs);
        // A quiet connection is not ended for being idle, and no pings are sent to probe it.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        stream.set_option(timeouts);
        // The handshake carries no headers beyond the protocol's own.
        stream.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
        stream.read_message_max(kMaxMessageBytes);
        stream.text(true);
        stream.async_handshake(ctx->hostHeader, ctx->target, [ctx](const beast::error_code& error) {
            Impl& d = *ctx->self->d;
            if (d.closing)
                return;
            if (error) {
                d.reportLoss("ws handshake: " + error.message());
                return;
            }
            // Set before the callback runs, so that a request made from within onConnected is
            // accepted instead of failing as "disconnected".
            d.connected = true;
            d.startRead(ctx->self);
            callQuietly(d.onConnected);
        });
    });
}

// Keeps one read outstanding: each completion handles its message and starts the next read. The
// completion holds the client, so a connected client stays alive until close() or a loss ends the
// reading, even when nobody else refers to it.
void MediaSoupRpcClient::Impl::startRead(const std::shared_ptr<MediaSoupRpcClient>& self)
{
    withStream([&](auto& stream) {
        stream.async_read(readBuffer, [self](const beast::error_code& error, size_t) {
            Impl& d = *self->d;
            if (d.closing)
                return;
            if (error) {
                d.reportLoss("read: " + error.message());
                return;
            }
            const std::string text = beast::buffers_to_string(d.readBuffer.data());
            // async_read appends to the buffer. Without emptying it, the next message would be
            // parsed together with this one.
            d.readBuffer.consume(d.readBuffer.size());
            d.handleText(text);
            // A handler may have closed the client, or a failed write may have reported the loss
            // while this read was completing; either ends the loop.
            if (!d.closing && !d.lossReported)
                d.startRead(self);
        });
    });
}

// Takes a message bare or wrapped as {"type":"signaling","payload":{...}}. Text that is no JSON
// object, or is nested deeper than 32 levels, is dropped and the connection goes on.
void MediaSoupRpcClient::Impl::handleText(const std::string& text)
{
    json::parse_options options;
    options.max_depth = 32;
    beast::error_code error;
    json::value value = json::parse(text, error, {}, options);
    if (error || !value.is_object())
        return;
    const json::value* message = &value;
    const json::object& outer = value.get_object();
    const json::value* outerType = outer.if_contains("type");
    const json::value* payload = outer.if_contains("payload");
    if (outerType && outerType->is_string() && outerType->get_string() == "signaling" && payload)
        message = payload;
    if (!message->is_object())
        return;
    const json::object& object = message->get_object();
    if (const json::value* id = object.if_contains("requestId"); id && id->is_string()) {
        const std::string key(id->get_string().data(), id->get_string().size());
        // An id that is not pending, such as that of a reply arriving after its time-out, does not
        // count as a reply; the message then goes on to the handlers of its type, if there are
        // some.
        if (pending.count(key)) {
            dispatchInner(key, object);
            return;
        }
    }
    const json::value* type = object.if_contains("type");
    if (!type || !type->is_string())
        return;
    const auto found = handlers.find(std::string(type->get_string().data(), type->get_string().size()));
    if (found == handlers.end())
        return;
    // Copied because a handler may register another one for the same type, which runs at once on
    // the strand and could reallocate the vector being iterated. The new handler is first called
    // for the next message.
    const std::vector<NotificationHandler> list = found->second;
    const json::value* data = object.if_contains("data");
    const json::value dataValue = data ? *data : json::value(nullptr);
    for (const NotificationHandler& handler : list)
        callQuietly(handler, dataValue);
}

// Completes a request with its reply. The id must be pending, as handleText() has checked, since
// extract() would otherwise return an empty node. The entry is out of the map before the callback
// runs, so the callback may send further requests.
void MediaSoupRpcClient::Impl::dispatchInner(const std::string& id, const json::object& message)
{
    auto entry = pending.extract(id);
    entry.mapped().timer->cancel();
    const json::value* data = message.if_contains("data");
    callQuietly(entry.mapped().callback, data ? *data : json::value(nullptr), errorText(message.if_contains("error")));
}

void MediaSoupRpcClient::Impl::sendRequest(const std::shared_ptr<MediaSoupRpcClient>& self, const std::string& type,
                                           const json::value& data, const ResultCallback& callback)
{
    // Requests are not held back until the connection is up: one made before the WebSocket
    // handshake has finished fails at once.
    if (closing || !connected) {
        callQuietly(callback, json::value(nullptr), std::string("disconnected"));
        return;
    }
    // The ids are decimal strings counted from "1" and are not reused within a client, so a late
    // reply cannot be taken for that of a newer request.
    const std::string id = std::to_string(counter++);
    auto timer = std::make_unique<asio::steady_timer>(strand);
    timer->expires_after(std::chrono::milliseconds(config.requestTimeoutMs));
    timer->async_wait([self, id](const beast::error_code& error) {
        Impl& d = *self->d;
        // Cancelling completes the wait with an error, which is how an answered request ends here.
        // If the timer had already expired when it was cancelled, error is clear but the entry is
        // gone, and the callback is not called again.
        if (error)
            return;
        auto entry = d.pending.extract(id);
        if (!entry.empty())
            callQuietly(entry.mapped().callback, json::value(nullptr), std::string("timeout"));
    });
    pending.emplace(id, PendingRequest{callback, std::move(timer)});

    json::object payload;
    payload["type"] = type;
    payload["requestId"] = id;
    payload["peerId"] = config.peerId;
    payload["canvasId"] = config.canvasId;
    payload["data"] = data;
    // The first request, of type "x", goes out as an envelope with "action":"signaling" whose
    // payload holds "type":"x" and "requestId":"1"; the canvas and peer ids stand in both objects.
    json::object envelope;
    envelope["action"] = "signaling";
    envelope["canvasId"] = config.canvasId;
    envelope["peerId"] = config.peerId;
    envelope["payload"] = std::move(payload);
    writeQueue.push_back(json::serialize(envelope));
    // If a write is under way, its completion finds the new message in the queue and sends it.
    if (!writing)
        writeNext(self);
}

// Sends the front of the queue. The stream allows one write at a time, so this may be called only
// when none is running and the queue is not empty; the completion removes the message and goes on
// with the next.
void MediaSoupRpcClient::Impl::writeNext(const std::shared_ptr<MediaSoupRpcClient>& self)
{
    writing = true;
    withStream([&](auto& stream) {
        stream.async_write(asio::buffer(writeQueue.front()), [self](const beast::error_code& error, size_t) {
            Impl& d = *self->d;
            d.writeQueue.pop_front();
            d.writing = false;
            if (d.closing)
                return;
            if (error) {
                d.writeQueue.clear();
                d.reportLoss("write: " + error.message());
                return;
            }
            if (!d.writeQueue.empty() && !d.lossReported)
                d.writeNext(self);
        });
    });
}

// Drops the TCP connection without a WebSocket closing handshake. Outstanding operations then
// complete with an error, and closing or lossReported keeps these from being reported as another
// loss.
void MediaSoupRpcClient::Impl::closeSocket()
{
    if (auto current = attempt.lock())
        current->resolver->cancel();
    withStream([](auto& stream) { beast::get_lowest_layer(stream).close(); });
}

// A connection is reported lost once; close() reports "closed" on its own afterwards.
void MediaSoupRpcClient::Impl::reportLoss(const std::string& reason)
{
    if (lossReported)
        return;
    // Set before the socket is closed and callbacks run: when a failed write is followed by the
    // failure of the aborted read, only the first reason is reported.
    lossReported = true;
    Ferrow::Trace::warning("MediaSoupRpcClient # connection to the media service lost: %s", reason.c_str());
    closeSocket();
    fireDisconnected(reason);
}

// Fails the pending requests with the reason, then calls onDisconnected, so its receiver finds no
// request still open. connected is cleared first, which makes a request sent from one of these
// callbacks fail at once instead of waiting on a dead connection.
void MediaSoupRpcClient::Impl::fireDisconnected(const std::string& reason)
{
    connected = false;
    // The callbacks run over a local map, so nothing they do can change the container being
    // iterated.
    auto requests = std::move(pending);
    pending.clear();
    for (auto& [id, request] : requests) {
        request.timer->cancel();
        callQuietly(request.callback, json::value(nullptr), reason);
    }
    callQuietly(onDisconnected, reason);
}

void MediaSoupRpcClient::Impl::doClose()
{
    closeSocket();
    // The message being written stays until its completion runs: the write still reads its bytes, and the
    // completion removes it.
    writeQueue.erase(writing && !writeQueue.empty() ? writeQueue.begin() + 1 : writeQueue.begin(), writeQueue.end());
    fireDisconnected("closed");
    work.reset();
}

std::shared_ptr<MediaSoupRpcClient> MediaSoupRpcClient::create(Config config)
{
    return std::shared_ptr<MediaSoupRpcClient>(new MediaSoupRpcClient(std::move(config)));
}

MediaSoupRpcClient::MediaSoupRpcClient(Config config)
    : d(std::make_unique<Impl>(std::move(config)))
{
    if (!d->config.verifyTls)
        Ferrow::Trace::warning("MediaSoupRpcClient # TLS verification is off: any certificate of %s is accepted",
                               d->config.wsUrl.c_str());
    Impl* impl = d.get();
    // The thread gets a plain pointer: a shared reference to the client would keep it from ever
    // being destroyed. freeAfterLoop needs no lock, as it is set and read on this thread.
    d->thread = std::thread([impl] {
        try {
            impl->ioc.run();
        } catch (...) {
        }
        if (impl->freeAfterLoop)
            delete impl;
    });
}

MediaSoupRpcClient::~MediaSoupRpcClient()
{
    d->closing = true;
    d->connected = false;
    d->work.reset();
    // The last reference can go inside a completion on the network thread. That thread cannot join
    // itself and is still inside ioc.run(), so it is detached and given the state to delete after
    // the loop has returned.
    if (d->thread.get_id() == std::this_thread::get_id()) {
        d->freeAfterLoop = true;
        d->thread.detach();
        d.release();
        return;
    }
    Locking::ScopedLock lock(d->joinMutex);
    if (d->thread.joinable())
        d->thread.join();
}

void MediaSoupRpcClient::open()
{
    auto self = shared_from_this();
    // After close() the loop may have ended. A handler queued then would not run, and since it
    // holds the client that owns the queue, neither would be freed. On the strand the loop is
    // still running and dispatch() calls at once.
    if (d->closing && !d->strand.running_in_this_thread())
        return;
    asio::dispatch(d->strand, [self] { self->d->open(self); });
}

void MediaSoupRpcClient::close()
{
    auto self = shared_from_this();
    // The exchange lets just one caller start doClose(), however many threads call close().
    if (!d->closing.exchange(true))
        asio::dispatch(d->strand, [self] { self->d->doClose(); });
    // A callback must not wait for the thread it runs on. When close() is called from one, the
    // thread ends later and the destructor joins or detaches it.
    if (d->strand.running_in_this_thread())
        return;
    Locking::ScopedLock lock(d->joinMutex);
    if (d->thread.joinable())
        d->thread.join();
}

void MediaSoupRpcClient::request(const std::string& type, const boost::json::value& data, ResultCallback callback)
{
    auto self = shared_from_this();
    // Once closed from another thread the network thread may be gone: fail at once instead of queueing.
    if (d->closing && !d->strand.running_in_this_thread()) {
        callQuietly(callback, json::value(nullptr), std::string("disconnected"));
        return;
    }
    // Type and data are copied into the handler, so the caller need not keep them. On the strand
    // this runs at once, and the callback of a failing request may be called before request()
    // returns.
    asio::dispatch(d->strand, [self, type, data, callback = std::move(callback)] {
        self->d->sendRequest(self, type, data, callback);
    });
}

// Handlers stay registered until the client's state is freed. One that captures a shared pointer
// to its own client would keep that client alive for good; capture a weak one.
void MediaSoupRpcClient::onNotification(const std::string& type, NotificationHandler handler)
{
    auto self = shared_from_this();
    if (d->closing && !d->strand.running_in_this_thread())
        return;
    asio::dispatch(d->strand,
                   [self, type, handler = std::move(handler)] { self->d->handlers[type].push_back(handler); });
}

// Replaces the earlier callback. It is called when the handshake completes, not for a connection
// that is already up, so set it before open().
void MediaSoupRpcClient::setOnConnected(std::function<void()> callback)
{
    auto self = shared_from_this();
    if (d->closing && !d->strand.running_in_this_thread())
        return;
    asio::dispatch(d->strand, [self, callback = std::move(callback)] { self->d->onConnected = callback; });
}

// Replaces the earlier callback. One set after a loss does not hear of that loss, but still gets
// "closed" from a later close().
void MediaSoupRpcClient::setOnDisconnected(DisconnectedCallback callback)
{
    auto self = shared_from_this();
    if (d->closing && !d->strand.running_in_this_thread())
        return;
    asio::dispatch(d->strand, [self, callback = std::move(callback)] { self->d->onDisconnected = callback; });
}

// A snapshot that may be out of date on another thread as soon as it returns; a request made after
// true can still fail as "disconnected".
bool MediaSoupRpcClient::isConnected() const
{
    return d->connected;
}

} // namespace Korrin
