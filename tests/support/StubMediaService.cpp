/*
 * Runs a WebSocket server on one network thread, records what clients send and answers from
 * scripts. An accepted socket gets an index, goes through the TLS handshake if there is one, and
 * becomes a session whose read loop hands text to received(), which records it and runs the
 * matching script. Sessions belong to the network thread, so public sends and closes are posted
 * there; scripts, the stall and the recordings are shared under one mutex. The waiting calls sleep
 * on a condition variable notified with each new recording.
 */
#include "support/StubMediaService.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"
#include "support/TestCertificates.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

namespace TestSupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

// One accepted connection, over a plain or a TLS stream.
class Session
{
public:
    virtual ~Session() = default;
    virtual void send(std::string text) = 0;
    virtual void close() = 0;
};

} // namespace

// Owned by shared_ptr because pending handlers capture shared_from_this(). The stream sessions it
// stores point back to it, a cycle that stop() breaks by clearing the list.
class StubMediaService::Impl : public std::enable_shared_from_this<StubMediaService::Impl>
{
public:
    Impl(Transport transport, const char* subjectAltNames)
        : transport(transport)
        , tlsContext(asio::ssl::context::tls_server)
        , acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        if (transport == Transport::Tls) {
            identity = TestCertificates::server("localhost", 3600, subjectAltNames);
            tlsContext.use_certificate_chain(asio::buffer(identity.certPem.constData(), size_t(identity.certPem.size())));
            tlsContext.use_private_key(asio::buffer(identity.keyPem.constData(), size_t(identity.keyPem.size())),
                                       asio::ssl::context::pem);
        }
    }

    // Separate from the constructor because accept() calls shared_from_this(), which throws until
    // a shared_ptr owns the object. The port is stored before the thread starts, so later reads
    // need no lock.
    void start()
    {
        boundPort = acceptor.local_endpoint().port();
        accept();
        thread = std::thread([this] { ioc.run(); });
    }

    // Closing on the network thread makes pending operations finish with an error; run() returns
    // once no handler is left and the work guard is gone. The guard must be reset before the join,
    // or run() would keep waiting for work.
    void stop()
    {
        asio::post(ioc, [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor.close(ignored);
            for (auto& session : self->sessions) {
                if (session)
                    session->close();
            }
            self->sessions.clear();
        });
        work.reset();
        thread.join();
        // A handshake that ended after the posted close kept its session (which holds this object): with the
        // network thread gone, nothing else touches the list.
        sessions.clear();
    }

    void accept();
    template <typename Stream>
    void startSession(std::shared_ptr<Stream> stream, size_t index);
    void received(size_t index, const std::string& text);
    // TLS handshakes can finish out of accept order: if connection 1 is ready before 0, the list
    // grows to 2 and slot 0 stays null. Hence the null checks where the list is walked.
    void keep(size_t index, std::shared_ptr<Session> session)
    {
        if (sessions.size() <= index)
            sessions.resize(index + 1);
        sessions[index] = std::move(session);
    }
    void recordHandshake(const http::request<http::string_body>& request)
    {
        Locking::ScopedLock lock(mutex);
        targets.emplace_back(request.target());
        hostHeaders.emplace_back(request[http::field::host]);
        changed.notify_all();
    }

    // The predicate runs with the mutex held, so it may read guarded members but must not lock
    // again. A condition already met returns at once; one still unmet at the timeout gives false.
    template <typename Predicate>
    bool wait(std::chrono::milliseconds timeout, Predicate predicate) const
    {
        Locking::UniqueLock lock(mutex);
        return changed.wait_for(lock.native(), timeout, predicate);
    }

    const Transport transport;
    asio::io_context ioc;
    // Keeps run() from returning while nothing is pending, until stop() resets it.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
    asio::ssl::context tlsContext;
    TestCertificates::Identity identity;
    tcp::acceptor acceptor;
    uint16_t boundPort = 0; // read by any thread; the acceptor itself belongs to the network thread
    std::thread thread;
    // Network thread only.
    std::vector<std::shared_ptr<Session>> sessions;

    mutable Locking::Mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, Script> scripts LOCKING_GUARDED_BY(mutex);
    Stall stall LOCKING_GUARDED_BY(mutex) = Stall::None;
    size_t accepted LOCKING_GUARDED_BY(mutex) = 0;
    std::vector<std::string> targets LOCKING_GUARDED_BY(mutex);
    std::vector<std::string> hostHeaders LOCKING_GUARDED_BY(mutex);
    std::vector<std::string> frames LOCKING_GUARDED_BY(mutex);
};

namespace {

// Drives one WebSocket connection: start() reads the upgrade request, accept() answers it, then
// read() loops. Handlers capture self, so the session outlives its pending operations even after
// it has left the list.
template <typename Stream>
class StreamSession : public Session, public std::enable_shared_from_this<StreamSession<Stream>>
{
public:
    StreamSession(std::shared_ptr<StubMediaService::Impl> service, std::shared_ptr<Stream> stream, size_t index)
        : m_service(std::move(service))
        , m_stream(std::move(stream))
        , m_index(index)
    {
    }

    // Reads the HTTP upgrade from the layer below the WebSocket instead of leaving it to
    // async_accept, because its target and Host header are to be recorded. A failed read ends the
    // chain with nothing recorded.
    void start()
    {
        auto self = this->shared_from_this();
        http::async_read(m_stream->next_layer(), m_buffer, m_request, [self](beast::error_code error, size_t) {
            if (!error)
                self->accept();
        });
    }

    // Once the connection is open, a queue longer than one means a write is in flight, and its
    // handler will take the next text. Before that, texts wait until accept() flushes them.
    void send(std::string text) override
    {
        m_queue.push_back(std::move(text));
        if (m_queue.size() == 1 && m_open)
            writeNext();
    }

    void close() override
    {
        m_open = false;
        beast::get_lowest_layer(*m_stream).close();
    }

private:
    void accept()
    {
        // Recorded before the answer goes out, so waitForHandshakes() can return before the client
        // has seen its handshake succeed.
        m_service->recordHandshake(m_request);
        auto self = this->shared_from_this();
        // Raises Beast's default limit of 16 MiB, beyond which a read fails, to 64 MiB.
        m_stream->read_message_max(64 * 1024 * 1024);
        m_stream->async_accept(m_request, [self](beast::error_code error) {
            if (error)
                return;
            self->m_open = true;
            self->read();
            if (!self->m_queue.empty())
                self->writeNext();
        });
    }

    // The next read starts after received() has returned, so a connection's frames are recorded in
    // order and a slow script delays those behind it.
    void read()
    {
        auto self = this->shared_from_this();
        m_stream->async_read(m_readBuffer, [self](beast::error_code error, size_t) {
            if (error) {
                self->m_open = false;
                return;
            }
            const std::string text = beast::buffers_to_string(self->m_readBuffer.data());
            self->m_readBuffer.consume(self->m_readBuffer.size());
            self->m_service->received(self->m_index, text);
            self->read();
        });
    }

    // The front text stays queued until its write ends, because the buffer points into it; pushing
    // onto a deque does not move it. Beast allows one write at a time on a stream, so the handler
    // starts the next.
    void writeNext()
    {
        auto self = this->shared_from_this();
        m_stream->text(true);
        m_stream->async_write(asio::buffer(m_queue.front()), [self](beast::error_code error, size_t) {
            self->m_queue.pop_front();
            if (!error && self->m_open && !self->m_queue.empty())
                self->writeNext();
        });
    }

    std::shared_ptr<StubMediaService::Impl> m_service;
    std::shared_ptr<Stream> m_stream;
    size_t m_index;
    beast::flat_buffer m_buffer;
    beast::flat_buffer m_readBuffer;
    http::request<http::string_body> m_request;
    std::deque<std::string> m_queue;
    bool m_open = false;
};

// Holds a stalled connection's socket open without reading from it.
class HeldSession : public Session
{
public:
    explicit HeldSession(tcp::socket socket)
        : m_socket(std::move(socket))
    {
    }
    void send(std::string) override {}
    void close() override
    {
        beast::error_code ignored;
        m_socket.close(ignored);
    }

private:
    tcp::socket m_socket;
};

} // namespace

// Takes one connection, then calls itself for the next; a TLS handshake runs asynchronously and
// does not hold that up. When stop() closes the acceptor, the pending accept reports an error and
// the chain ends.
void StubMediaService::Impl::accept()
{
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        if (error)
            return;
        // A media service answers each request at once: small replies must not wait for the peer's ACK.
        socket.set_option(tcp::no_delay(true), error);
        Stall currentStall;
        size_t index;
        {
            // The stall is read once per connection, so setStall() affects those accepted later,
            // not those under way.
            Locking::ScopedLock lock(self->mutex);
            currentStall = self->stall;
            index = self->accepted++;
            self->changed.notify_all();
        }
        if (currentStall == Stall::AfterAccept) {
            self->keep(index, std::make_shared<HeldSession>(std::move(socket)));
        } else if (self->transport == Transport::Plain) {
            if (currentStall == Stall::BeforeWsHandshake)
                self->keep(index, std::make_shared<HeldSession>(std::move(socket)));
            else
                self->startSession(std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket)), index);
        } else {
            using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
            auto stream = std::make_shared<TlsStream>(std::move(socket), self->tlsContext);
            stream->next_layer().async_handshake(asio::ssl::stream_base::server,
                                                 [self, stream, currentStall, index](beast::error_code tlsError) {
                                                     // Either way the session is not started: no upgrade
                                                     // request is read and m_open stays false, so texts
                                                     // sent to it are queued but not written.
                                                     if (tlsError || currentStall == Stall::BeforeWsHandshake) {
                                                         // Keeps the stream (and its socket) until the stub ends.
                                                         auto held = std::make_shared<StreamSession<TlsStream>>(
                                                             self, stream, index);
                                                         self->keep(index, held);
                                                         return;
                                                     }
                                                     self->startSession(stream, index);
                                                 });
        }
        self->accept();
    });
}

// The session is listed before it starts, so once its handshake is recorded, send() can find it.
template <typename Stream>
void StubMediaService::Impl::startSession(std::shared_ptr<Stream> stream, size_t index)
{
    auto session = std::make_shared<StreamSession<Stream>>(shared_from_this(), std::move(stream), index);
    keep(index, session);
    session->start();
}

// The frame is recorded even if it is not JSON or has no script. The script is copied and called
// without the lock, so it may call on() or read the recordings. It runs on the network thread, so
// waiting for further frames inside it would block their arrival.
void StubMediaService::Impl::received(size_t index, const std::string& text)
{
    Script script;
    json::object message;
    {
        Locking::ScopedLock lock(mutex);
        frames.push_back(text);
        changed.notify_all();
        beast::error_code error;
        json::value value = json::parse(text, error);
        if (error || !value.is_object())
            return;
        message = value.get_object();
        const auto found = scripts.find(messageType(message));
        if (found == scripts.end())
            return;
        script = found->second;
    }
    for (std::string& reply : script(message))
        sessions[index]->send(std::move(reply));
}

StubMediaService::StubMediaService(Transport transport, const char* subjectAltNames)
    : d(std::make_shared<Impl>(transport, subjectAltNames))
{
    d->start();
}

// Blocks until the network thread has ended, so it must not run on that thread, for example from a
// script.
StubMediaService::~StubMediaService()
{
    d->stop();
}

uint16_t StubMediaService::port() const
{
    return d->boundPort;
}

std::string StubMediaService::url(const std::string& path) const
{
    return std::string(d->transport == Transport::Tls ? "wss://" : "ws://") + "127.0.0.1:" + std::to_string(port()) +
           path;
}

QByteArray StubMediaService::certificatePem() const
{
    return d->identity.certPem;
}

// A key that is missing or not a string reads as empty. An action "signaling" with payload type
// "produce" gives "produce"; a lone action "ping" gives "ping". A signaling payload object without
// a type gives an empty string, with no fallback to the outer type.
std::string StubMediaService::messageType(const json::object& message)
{
    const auto text = [&](const json::object& object, const char* key) {
        const json::value* value = object.if_contains(key);
        return value && value->is_string() ? std::string(value->get_string()) : std::string();
    };
    const json::value* payload = message.if_contains("payload");
    if (text(message, "action") == "signaling" && payload && payload->is_object())
        return text(payload->get_object(), "type");
    const std::string type = text(message, "type");
    return type.empty() ? text(message, "action") : type;
}

// The requestId keeps its JSON type, so the number 7 comes back as a number; without one the reply
// carries null. When error is null, the reply has no error key at all.
std::string StubMediaService::replyTo(const json::object& request, const json::value& data, const json::value& error)
{
    json::object reply;
    const json::value* payload = request.if_contains("payload");
    const json::value* id = payload && payload->is_object() ? payload->get_object().if_contains("requestId") : nullptr;
    reply["requestId"] = id ? *id : json::value(nullptr);
    reply["data"] = data;
    if (!error.is_null())
        reply["error"] = error;
    return json::serialize(reply);
}

void StubMediaService::on(const std::string& type, Script script)
{
    Locking::ScopedLock lock(d->mutex);
    d->scripts[type] = std::move(script);
}

// data is captured by value, so later changes by the caller do not reach the replies; the
// requestId comes from the request being answered.
void StubMediaService::replyWith(const std::string& type, const json::value& data)
{
    on(type, [data](const json::object& request) { return std::vector<std::string>{replyTo(request, data)}; });
}

void StubMediaService::setStall(Stall stall)
{
    Locking::ScopedLock lock(d->mutex);
    d->stall = stall;
}

// Calls from one thread keep their order, and an index without a session is skipped silently. A
// TLS connection is counted before its session exists, so wait for its handshake, not just the
// connection, before sending.
void StubMediaService::send(size_t connection, const std::string& text)
{
    asio::post(d->ioc, [impl = d, connection, text] {
        if (connection < impl->sessions.size() && impl->sessions[connection])
            impl->sessions[connection]->send(text);
    });
}

void StubMediaService::broadcast(const std::string& text)
{
    asio::post(d->ioc, [impl = d, text] {
        for (auto& session : impl->sessions) {
            if (session)
                session->send(text);
        }
    });
}

// The closed session keeps its slot, so other indexes do not shift; later sends to it are not
// written.
void StubMediaService::closeConnection(size_t connection)
{
    asio::post(d->ioc, [impl = d, connection] {
        if (connection < impl->sessions.size() && impl->sessions[connection])
            impl->sessions[connection]->close();
    });
}

size_t StubMediaService::connectionCount() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->accepted;
}

// Walks this process's descriptors through /proc, so it needs Linux. Matching the peer's port
// picks the clients' ends, since the stub's own accepted sockets have a client's port as peer.
// Descriptors that are not sockets fail getpeername and are skipped.
std::vector<int> StubMediaService::clientNoDelay() const
{
    std::vector<int> values;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port() || ntohl(peer.sin_addr.s_addr) != INADDR_LOOPBACK)
            continue;
        int value = -1;
        socklen_t size = sizeof value;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0)
            values.push_back(value);
    }
    return values;
}

std::vector<std::string> StubMediaService::targets() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->targets;
}

std::vector<std::string> StubMediaService::hostHeaders() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->hostHeaders;
}

std::vector<std::string> StubMediaService::frames() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->frames;
}

// Parses the copy made by frames(), without holding the lock. Skipped frames leave no gap, so
// indexes can differ from those of frames().
std::vector<json::object> StubMediaService::messages() const
{
    std::vector<json::object> parsed;
    for (const std::string& frame : frames()) {
        beast::error_code error;
        json::value value = json::parse(frame, error);
        if (!error && value.is_object())
            parsed.push_back(value.get_object());
    }
    return parsed;
}

// The count is a total since the stub started: to wait for one more connection, pass the current
// count plus one.
bool StubMediaService::waitForConnections(size_t count, std::chrono::milliseconds timeout) const
{
    return d->wait(timeout, [&]() LOCKING_REQUIRES(d->mutex) { return d->accepted >= count; });
}

bool StubMediaService::waitForHandshakes(size_t count, std::chrono::milliseconds timeout) const
{
    return d->wait(timeout, [&]() LOCKING_REQUIRES(d->mutex) { return d->targets.size() >= count; });
}

bool StubMediaService::waitForFrames(size_t count, std::chrono::milliseconds timeout) const
{
    return d->wait(timeout, [&]() LOCKING_REQUIRES(d->mutex) { return d->frames.size() >= count; });
}

} // namespace TestSupport
