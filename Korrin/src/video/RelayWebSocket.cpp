/*
 * Runs WebSocket client connections on one shared network thread. open(), send() and the last step
 * of close() post work to the socket's strand, where Impl goes through resolving, connecting, an
 * optional TLS handshake and the WebSocket handshake; after that it reads in a loop while queued
 * texts go out one at a time. Completions hold a shared pointer to Impl, so it can outlive its
 * RelayWebSocket until pending operations have finished. The handlers and the closed flag are
 * shared between threads under handlersMutex; the connection state belongs to the strand.
 */
#include "video/RelayWebSocket_p.h"

#include "locking/RecursiveMutex.h"
#include "locking/ScopedLock.h"
#include "video/MediaServiceUrl.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <deque>
#include <thread>

namespace Korrin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The one network thread of every relay socket, with the TLS context they share (certificates
// verified against the system's trust store); it ends at process exit.
struct NetworkThread {
    NetworkThread()
        : work(asio::make_work_guard(ioc))
        , tlsContext(asio::ssl::context::tls_client)
    {
        tlsContext.set_options(asio::ssl::context::no_compression);
        beast::error_code ignored;
        tlsContext.set_default_verify_paths(ignored);
        tlsContext.set_verify_mode(asio::ssl::verify_peer);
        // The thread starts last, once the io_context, its work guard and the TLS context are
        // ready for use.
        thread = std::thread([this] {
            try {
                ioc.run();
            } catch (...) {
            }
        });
    }
    // stop() makes run() return even with operations pending. The join has to come before the
    // members are destroyed, since the thread still uses them until then.
    ~NetworkThread()
    {
        work.reset();
        ioc.stop();
        thread.join();
    }

    asio::io_context ioc;
    // Keeps ioc.run() from returning while no socket has anything pending; without it the thread
    // could end before the first connection. It is built from ioc and so is declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::ssl::context tlsContext;
    std::thread thread;
};

NetworkThread& networkThread()
{
    // Built on first use; C++ runs this initialisation once even when several threads arrive
    // together.
    static NetworkThread instance;
    return instance;
}

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

} // namespace

struct RelayWebSocket::Impl : public std::enable_shared_from_this<RelayWebSocket::Impl> {
    explicit Impl(Handlers h)
        : handlers(std::move(h))
        , strand(asio::make_strand(networkThread().ioc))
    {
    }

    // Runs one handler unless the socket was closed; close() waits for a handler that runs now.
    template <typename... A>
    void fire(std::function<void(A...)> Handlers::*member, const std::decay_t<A>&... args)
    {
        // Holding the lock through the handler call is what makes close() wait. A slow handler
        // therefore delays close() and also the other relays, which share this thread.
        Locking::ScopedLock lock(handlersMutex);
        if (closed)
            return;
        const auto& handler = handlers.*member;
        if (handler)
            handler(args...);
    }

    // Calls f with whichever stream start() created, so one generic lambda serves both plain and
    // TLS connections. Before a stream exists it does nothing, which lets fail() and shutDown()
    // run at that stage too.
    template <typename F>
    void withStream(F&& f)
    {
        if (plain)
            f(*plain);
        else if (tls)
            f(*tls);
    }

    // Closing the socket makes a pending read or write complete with an error as well, and that
    // completion calls fail() again; the failed flag keeps onError to a single call.
    void fail(const std::string& text)
    {
        if (failed)
            return;
        failed = true;
        open = false;
        withStream([](auto& stream) { beast::get_lowest_layer(stream).close(); });
        fire(&Handlers::onError, text);
    }

    void start(const std::string& url);
    void handshake(const std::string& hostHeader, const std::string& target);
    void read();
    void writeNext();
    void shutDown();

    Locking::RecursiveMutex handlersMutex;
    Handlers handlers LOCKING_GUARDED_BY(handlersMutex);
    bool closed LOCKING_GUARDED_BY(handlersMutex) = false; // under handlersMutex

    // Network thread only.
    asio::strand<asio::io_context::executor_type> strand;
    std::unique_ptr<PlainStream> plain;
    std::unique_ptr<TlsStream> tls;
    std::unique_ptr<tcp::resolver> resolver;
    beast::flat_buffer readBuffer;
    // While a write is in progress, the front entry is the message being written.
    std::deque<std::string> writeQueue;
    bool open = false;
    bool failed = false;
    // Set by shutDown(); completions that arrive later see it and return without starting further
    // work.
    bool stopped = false;
};

void RelayWebSocket::Impl::start(const std::string& url)
{
    const MediaServiceUrl address = MediaServiceUrl::parse(url);
    if (address.error) {
        fail("invalid media service address " + url);
        return;
    }
    if (address.tls) {
        tls = std::make_unique<TlsStream>(strand, networkThread().tlsContext);
        SSL* native = tls->next_layer().native_handle();
        beast::error_code notAnAddress;
        asio::ip::make_address(address.host, notAnAddress);
        X509_VERIFY_PARAM* param = SSL_get0_param(native);
        const bool named = notAnAddress ? X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), address.host.size()) == 1
                                        : X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str()) == 1;
        if (SSL_set_tlsext_host_name(native, address.host.c_str()) != 1 || !named) {
            fail("tls: SNI setup failed");
            return;
        }
    } else {
        plain = std::make_unique<PlainStream>(strand);
    }
    resolver = std::make_unique<tcp::resolver>(strand);
    const std::string hostHeader = address.hostHeader();
    const std::string target = address.path;
    resolver->async_resolve(address.host, address.port,
                            [self = shared_from_this(), hostHeader, target](const beast::error_code& error,
                                                                            const tcp::resolver::results_type& results) {
                                if (self->stopped)
                                    return;
                                if (error) {
                                    self->fail("resolve: " + error.message());
                                    return;
                                }
                                self->withStream([&](auto& stream) {
                                    auto& lowest = beast::get_lowest_layer(stream);
                                    // This deadline stays armed across operations, so the TCP
                                    // connect and the TLS handshake together have 15 seconds.
                                    // Resolving the name happens before it starts.
                                    lowest.expires_after(std::chrono::milliseconds(kConnectTimeoutMs));
                                    lowest.async_connect(results, [self, hostHeader, target](const beast::error_code& e,
                                                                                             const tcp::endpoint&) {
                                        if (self->stopped)
                                            return;
                                        if (e) {
                                            self->fail("connect: " + e.message());
                                            return;
                                        }
                                        // A message longer than one WebSocket write must not wait for the
                                        // service's delayed ACK of its first segment.
                                        self->withStream([](auto& connected) {
                                            beast::error_code ignored;
                                            beast::get_lowest_layer(connected).socket().set_option(
                                                tcp::no_delay(true), ignored);
                                        });
                                        if (!self->tls) {
                                            self->handshake(hostHeader, target);
                                            return;
                                        }
                                        self->tls->next_layer().async_handshake(
                                            asio::ssl::stream_base::client,
                                            [self, hostHeader, target](const beast::error_code& tlsError) {
                                                if (self->stopped)
                                                    return;
                                                if (tlsError) {
                                                    self->fail("tls handshake: " + tlsError.message());
                                                    return;
                                                }
                                                self->handshake(hostHeader, target);
                                            });
                                    });
                                });
                            });
}

void RelayWebSocket::Impl::handshake(const std::string& hostHeader, const std::string& target)
{
    withStream([&](auto& stream) {
        // The WebSocket stream has its own timer, so the TCP stream's deadline must be switched
        // off first; left armed, it would later cut an established connection. The WebSocket
        // handshake then gets a new limit of 15 seconds.
        beast::get_lowest_layer(stream).expires_never();
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = std::chrono::milliseconds(kConnectTimeoutMs);
        // With neither an idle timeout nor pings, a connection may stay silent for any length of
        // time without being ended from this side.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        stream.set_option(timeouts);
        // Limits incoming messages to 4 * 1024 * 1024 = 4194304 bytes; a longer one makes the read
        // fail, which ends the socket through fail().
        stream.read_message_max(kMaxMessageBytes);
        stream.text(true);
        stream.async_handshake(hostHeader, target, [self = shared_from_this()](const beast::error_code& error) {
            if (self->stopped)
                return;
            if (error) {
                self->fail("ws handshake: " + error.message());
                return;
            }
            // Texts queued while connecting are written after onOpen has run. A send() made inside
            // onOpen is posted to the strand, so it joins the queue only after this completion
            // returns, behind the earlier texts.
            self->open = true;
            self->read();
            self->fire(&Handlers::onOpen);
            if (!self->writeQueue.empty())
                self->writeNext();
        });
    });
}

void RelayWebSocket::Impl::read()
{
    withStream([&](auto& stream) {
        stream.async_read(readBuffer, [self = shared_from_this()](const beast::error_code& error, size_t) {
            if (self->stopped)
                return;
            // This error means that the WebSocket closing handshake completed, so it is reported
            // through onClosed instead of onError, and no further read starts.
            if (error == websocket::error::closed) {
                self->open = false;
                self->fire(&Handlers::onClosed);
                return;
            }
            if (error) {
                self->fail(error.message());
                return;
            }
            bool text = true;
            self->withStream([&](auto& s) { text = s.got_text(); });
            // The message is copied out and the buffer emptied before the next read, which would
            // otherwise append to the old bytes.
            const std::string message = beast::buffers_to_string(self->readBuffer.data());
            self->readBuffer.consume(self->readBuffer.size());
            // A binary message is dropped, but reading goes on.
            if (text)
                self->fire(&Handlers::onMessage, message);
            self->read();
        });
    });
}

void RelayWebSocket::Impl::writeNext()
{
    withStream([&](auto& stream) {
        // asio::buffer refers to the queued string without copying it, so the front entry has to
        // stay until the completion. Texts added meanwhile do no harm, because push_back on a
        // deque leaves references to existing elements valid.
        stream.async_write(asio::buffer(writeQueue.front()), [self = shared_from_this()](const beast::error_code& error,
                                                                                         size_t) {
            self->writeQueue.pop_front();
            if (self->stopped)
                return;
            if (error) {
                self->writeQueue.clear();
                self->fail("write: " + error.message());
                return;
            }
            if (!self->writeQueue.empty())
                self->writeNext();
        });
    });
}

void RelayWebSocket::Impl::shutDown()
{
    stopped = true;
    open = false;
    // A message at the front is being written: the write still reads its bytes and its completion removes it.
    if (!writeQueue.empty())
        writeQueue.erase(writeQueue.begin() + 1, writeQueue.end());
    // Cancelling the resolver and closing the socket make pending operations complete early; their
    // completions release the last references to Impl.
    if (resolver)
        resolver->cancel();
    withStream([](auto& stream) { beast::get_lowest_layer(stream).close(); });
}

std::shared_ptr<RelayWebSocket> RelayWebSocket::create(Handlers handlers)
{
    return std::shared_ptr<RelayWebSocket>(new RelayWebSocket(std::move(handlers)));
}

RelayWebSocket::RelayWebSocket(Handlers handlers)
    : d(std::make_shared<Impl>(std::move(handlers)))
{
}

RelayWebSocket::~RelayWebSocket()
{
    close();
}

void RelayWebSocket::open(const std::string& url)
{
    // Captures Impl instead of this, so the posted step stays valid if the RelayWebSocket is
    // destroyed before it runs.
    asio::post(d->strand, [impl = d, url] { impl->start(url); });
}

// A text sent before the handshake has finished waits in the queue; one sent after a failure or
// after close() is discarded.
void RelayWebSocket::send(const std::string& text)
{
    asio::post(d->strand, [impl = d, text] {
        if (impl->stopped || impl->failed)
            return;
        impl->writeQueue.push_back(text);
        // Only one write may run at a time. A size of 1 means the queue was empty before this
        // text, so no write is in progress and one must be started; otherwise the completion of
        // the current write picks it up.
        if (impl->open && impl->writeQueue.size() == 1)
            impl->writeNext();
    });
}

void RelayWebSocket::close()
{
    {
        Locking::ScopedLock lock(d->handlersMutex);
        if (d->closed)
            return;
        d->closed = true;
        // Releases what the handlers captured right away, although Impl may live on until its
        // pending operations finish.
        d->handlers = Handlers();
    }
    asio::post(d->strand, [impl = d] { impl->shutDown(); });
}

} // namespace Korrin
