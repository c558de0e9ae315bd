#include "restapi_frontend/Connection.h"

#include "interop/Format.h"
#include "restapi_frontend/FrontendServer.h"
#include "restapi_frontend/KeepAliveClock.h"
#include "restapi_frontend/QueryMask.h"
#include "restapi_frontend/RealAddress.h"
#include "restapi_frontend/RequestFraming.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <poll.h>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// After a refusal, what the client still sends is dropped for this long, and up to this much.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr uint64_t kLingerLimit = 16u << 20;
// While a request runs, bytes of the next one are read ahead only up to this much.
constexpr size_t kReadAheadLimit = 64 * 1024;
// A file body is sent in pieces of this size.
constexpr size_t kFilePiece = 256 * 1024;

std::string plainReply(int status, std::string_view reason, std::string_view body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason)
           + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, Strand strand, FrontendServer& server)
    : m_registration{server, this}, m_socket(std::move(socket)), m_strand(std::move(strand)), m_server(server),
      m_timer(m_strand), m_body(*this)
{
}

bool Connection::peerGone(asio::ip::tcp::socket& socket)
{
    pollfd p{socket.native_handle(), POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Connection::~Connection()
{
    if (m_clockId)
        KeepAliveClock::remove(m_clockId);
}

Connection::Registration::~Registration()
{
    server.removed(connection);
}

void Connection::start()
{
    m_server.added(this, weak_from_this());
    asio::dispatch(m_strand, [self = shared_from_this()] { self->readRequest(); });
}

void Connection::stopWhenIdle()
{
    asio::post(m_strand, [self = shared_from_this()] {
        self->m_stopping = true;
        if (!self->m_inRequest)
            self->close();
    });
}

void Connection::forceClose()
{
    asio::post(m_strand, [self = shared_from_this()] { self->close(); });
}

void Connection::close(bool lingering)
{
    if (m_closed)
        return;
    m_closed = true;
    m_timer.cancel();
    if (lingering) {
        linger();
        return;
    }
    boost::system::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
}

// The answer has gone; what the client still sends is read and dropped until it closes, for a moment
// and up to a limit, since a close over unread bytes resets the connection and can lose the answer.
void Connection::linger()
{
    boost::system::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    m_timer.expires_after(kLingerTime);
    m_timer.async_wait([self = shared_from_this()](boost::system::error_code e) {
        if (!e)
            self->endLinger();
    });
    m_piece.resize(kBodyPiece);
    m_lingerDropped = 0;
    dropUntilEnd();
}

void Connection::dropUntilEnd()
{
    m_socket.async_read_some(asio::buffer(m_piece),
                             asio::bind_executor(m_strand, [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                                 self->m_lingerDropped += n;
                                 if (ec || self->m_lingerDropped > kLingerLimit)
                                     self->endLinger();
                                 else
                                     self->dropUntilEnd();
                             }));
}

void Connection::endLinger()
{
    m_timer.cancel();
    boost::system::error_code ec;
    m_socket.close(ec);
}

void Connection::readRequest()
{
    if (m_closed)
        return;
    if (m_stopping || !m_keepAlive) {
        close();
        return;
    }
    RequestFraming::boundBuffer(m_buffer, false);
    m_headerParser.emplace();
    m_headerParser->body_limit(boost::none); // the body's route sets its limit once the header is read
    http::async_read_header(m_socket, m_buffer, *m_headerParser,
                            asio::bind_executor(m_strand, [self = shared_from_this()](boost::system::error_code ec,
                                                                                      size_t) { self->onHeader(ec); }));
}

void Connection::onHeader(boost::system::error_code ec)
{
    if (ec) {
        if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::operation_aborted
            && ec != asio::error::connection_reset && !m_closed)
            writeRaw(plainReply(400, "Bad Request", "400 Bad Request"), true);
        else
            close();
        return;
    }
    if (const unsigned status = RequestFraming::refusal(m_headerParser->get())) {
        m_headerParser.reset();
        writeRaw(status == 501 ? plainReply(501, "Not Implemented", "501 Not Implemented")
                               : plainReply(400, "Bad Request", "400 Bad Request"),
                 true);
        return;
    }
    if (!beginRequest())
        return;
    if (m_headerParser->is_done()) {
        m_headerParser.reset();
        if (m_body.mode() == ConnectionBody::Mode::Stream)
            m_handler->endBody();
        bodyComplete();
        return;
    }
    m_body.afterHeader();
}

// The request from its header: the route is chosen before the body is read, so that an upload's
// body goes to its handler as it arrives. False when the request was answered already.
bool Connection::beginRequest()
{
    m_request = std::make_unique<HttpRequest>();
    m_request->message.base() = m_headerParser->get().base();
    m_keepAlive = m_request->message.keep_alive();
    boost::system::error_code pe;
    const auto peer = m_socket.remote_endpoint(pe);
    if (pe) {
        close();
        return false;
    }
    m_request->peerHost = peer.address().to_string();
    m_request->peerAddress = peer.address().is_v6() ? "[" + m_request->peerHost + "]:" + std::to_string(peer.port())
                                                    : m_request->peerHost + ":" + std::to_string(peer.port());
    m_inRequest = true;
    m_lingerAfterWrite = false;
    m_writer = ResponseWriter();
    m_writer.setHttp10(m_request->message.version() < 11);
    m_answered = false;
    m_finishing = false;
    m_subscribing = false;
    m_call = {};
    m_handler.reset();
    m_routeError.reset();
    if (!m_request->splitTarget()) {
        m_routeError = FrontendError{FrontendError::Kind::BadRequest, Format::formatAndEscape("Invalid URL escape in the path")};
    } else {
        const ClientLogger& log = m_server.bridge();
        log.LogDebug("Protocol: %v Method: %v Path: %v Query: %v",
                     {"HTTP/" + std::to_string(m_request->message.version() / 10) + "."
                          + std::to_string(m_request->message.version() % 10),
                      std::string(m_request->message.method_string()), m_request->path,
                      maskSecrets(m_request->rawQuery)});
        Mux::Route route = m_server.mux().route(*m_request);
        if (auto* e = std::get_if<FrontendError>(&route))
            m_routeError = std::move(*e);
        else
            m_handler = std::move(std::get<std::unique_ptr<RequestHandler>>(route));
    }
    m_body.chooseMode();
    return true;
}

void Connection::refuseTooLarge()
{
    m_finishing = true;
    endRequest();
    writeRaw(plainReply(413, "Request Entity Too Large", "413 Request Entity Too Large"), true);
}

void Connection::refuseNoRoom()
{
    m_finishing = true;
    endRequest();
    writeRaw(plainReply(503, "Service Unavailable", "503 Service Unavailable"), true);
}

void Connection::refuseBrokenBody()
{
    if (m_handler)
        m_handler->abandon();
    m_finishing = true;
    endRequest();
    writeRaw(plainReply(400, "Bad Request", "400 Bad Request"), true);
}

void Connection::bodyComplete()
{
    RequestFraming::boundBuffer(m_buffer, false);
    if (m_routeError) {
        finish(std::move(m_routeError));
        return;
    }
    handleRequest();
}

void Connection::handleRequest()
{
    ClientIntf& bridge = m_server.bridge();
    const auto settings = m_server.settings();
    const HttpRequest& r = *m_request;
    const auto xff = r.message.base()["X-Forwarded-For"];
    std::string realAddress = r.peerHost;
    if (!xff.empty()) {
        RealAddress resolver(bridge, settings->TrustedProxyNetworks);
        realAddress = resolver.resolveXForwarded(r.peerHost, std::string_view(xff.data(), xff.size()));
    }
    bridge.LogDebug("Start serving client. Raw addr: %v, X-Forwarded-For: %v, Real IP: %v",
                    {r.peerAddress, std::string_view(xff.data(), xff.size()), realAddress});
    // A client that closed after its request (a proxy that gave up on it) costs no back-end call.
    if (peerGone(m_socket)) {
        clientGone();
        return;
    }
    if (MaybeError e = m_handler->ParseHttpRequest(r)) {
        finish(std::move(e));
        return;
    }
    m_subscribing = m_handler->Subscribe();
    if (m_subscribing) {
        m_keepAliveInterval = std::chrono::seconds(settings->KeepAlive);
        armTimer();
    }
    m_call = m_handler->CallApi(bridge, realAddress);
    // The back end has copied the body during the call.
    m_request->message.body() = std::string();
    m_body.releaseHeld();
    if (!m_call.answers) {
        // The front end is stopping: the back end's table is gone.
        finish(FrontendError{FrontendError::Kind::ServiceUnavailable,
                             Format::formatAndEscape("The server is shutting down")});
        return;
    }
    // The waker holds only the connection, weakly: the back end keeps the answer queue, and so the waker,
    // after the front end's io_context is gone, and a strand outliving its io_context may not even be destroyed.
    std::weak_ptr<Connection> weak = weak_from_this();
    m_call.answers->setWaker([weak] {
        if (auto self = weak.lock())
            self->postAnswers();
    });
    watchClient();
}

void Connection::postAnswers()
{
    std::weak_ptr<Connection> weak = weak_from_this();
    asio::post(m_strand, [weak] {
        if (auto self = weak.lock())
            self->onAnswers();
    });
}

void Connection::armTimer()
{
    if (m_keepAliveInterval.count() <= 0)
        return; // no keep-alive line feeds
    if (KeepAliveClock::manual()) {
        if (m_clockId)
            return;
        std::weak_ptr<Connection> weak = weak_from_this();
        auto strand = m_strand;
        m_clockId = KeepAliveClock::add([weak, strand] {
            asio::post(strand, [weak] {
                if (auto self = weak.lock())
                    self->onKeepAlive();
            });
        });
        return;
    }
    m_timer.expires_after(m_keepAliveInterval);
    m_timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec)
            return;
        if (auto self = weak.lock()) {
            self->onKeepAlive();
            if (self->m_inRequest && !self->m_finishing && self->m_subscribing)
                self->armTimer();
        }
    });
}

void Connection::onKeepAlive()
{
    if (!m_inRequest || m_finishing || !m_answered)
        return;
    m_writer.write("\n");
    m_writer.flush();
    sendPending(false);
}

// While a request waits for its answers, a read tells when the client goes away; bytes that arrive
// meanwhile belong to its next request and stay in the buffer.
void Connection::watchClient()
{
    if (m_watching || m_closed || m_buffer.size() >= kReadAheadLimit)
        return;
    m_watching = true;
    m_socket.async_read_some(
        m_buffer.prepare(4096),
        asio::bind_executor(m_strand, [self = shared_from_this()](boost::system::error_code ec, size_t n) {
            self->m_watching = false;
            if (self->m_readWhenWatchEnds && (!ec || ec == asio::error::operation_aborted)) {
                self->m_buffer.commit(ec ? 0 : n);
                self->m_readWhenWatchEnds = false;
                self->readRequest();
                return;
            }
            if (ec) {
                if (self->m_inRequest && !self->m_finishing)
                    self->clientGone();
                else
                    self->close();
                return;
            }
            self->m_buffer.commit(n);
            if (self->m_inRequest)
                self->watchClient();
        }));
}

void Connection::clientGone()
{
    if (m_handler)
        m_handler->abandon(); // a staged upload goes before the line that tells the client left
    m_server.bridge().LogDebug("Client %v gone", {m_request->peerAddress});
    m_finishing = true;
    endRequest();
    close();
}

void Connection::onAnswers()
{
    if (!m_inRequest || m_finishing || m_writing || !m_call.answers)
        return;
    if (m_body.checkingToken()) {
        m_body.onTokenChecked();
        return;
    }
    while (std::optional<Answer> answer = m_call.answers->pop()) {
        if (answer->kind == Answer::Kind::Shutdown) {
            finish(FrontendError{FrontendError::Kind::ServiceUnavailable,
                                 Format::formatAndEscape("The server is shutting down")});
            return;
        }
        if (answer->kind == Answer::Kind::Overflow) {
            m_server.bridge().LogWarning("Subscription %v ended: its client does not read its answers", {m_call.id});
            finish(FrontendError{FrontendError::Kind::ObjectGone, {}});
            return;
        }
        ProcessResult result = m_handler->ProcessApiResponse(*answer, m_writer, *m_request);
        if (result.error) {
            if (m_answered && result.error->kind == FrontendError::Kind::NotFound)
                finish(FrontendError{FrontendError::Kind::ObjectGone, {}});
            else
                finish(std::move(result.error));
            return;
        }
        m_answered = true;
        if (!m_subscribing) {
            finish(std::nullopt);
            return;
        }
        if (result.flush || m_writer.flushWanted()) {
            sendPending(false);
            if (m_writing)
                return; // the rest is read once the client has taken this
        }
    }
    if (m_call.answers->finished())
        finish(std::nullopt); // the queue was closed by an unsubscription
}

void Connection::finish(MaybeError error)
{
    if (m_finishing && error && error->kind != FrontendError::Kind::ObjectGone)
        return;
    m_finishing = true;
    if (error && error->kind != FrontendError::Kind::ObjectGone) {
        if (!m_writer.headerSent() && !m_writer.hasPending()) {
            m_writer = ResponseWriter();
            m_writer.setHeader("Content-Type", "text/plain; charset=utf-8");
            m_writer.setHeader("X-Content-Type-Options", "nosniff");
            if (error->kind == FrontendError::Kind::TooManyRequests)
                m_writer.setHeader("Retry-After", std::to_string(error->retryAfter));
            m_writer.writeHeader(error->httpStatus());
        }
        m_writer.write(error->text);
        m_writer.write("\n");
    }
    endRequest();
    sendPending(true);
}

// The closing steps: the back end's subscription ends, a staged upload nobody took is removed.
void Connection::endRequest()
{
    m_body.releaseHeld();
    m_body.stopRate();
    m_timer.cancel();
    if (m_clockId) {
        KeepAliveClock::remove(m_clockId);
        m_clockId = 0;
    }
    if (m_call.answers) {
        m_call.answers->setWaker(nullptr);
        if (m_subscribing)
            m_server.bridge().Unsubscribe(m_call.id);
    }
    if (m_handler)
        m_handler->abandon();
}

void Connection::sendPending(bool final)
{
    if (m_closed)
        return;
    if (m_writing)
        return; // sent when the write in progress completes
    m_out = m_writer.take(final, m_keepAlive);
    if (final)
        m_closeAfterWrite = !m_keepAlive || m_writer.endsWithConnection();
    if (m_writer.fileDataLeft() && !m_writer.appendFileData(m_out.ownTail(), kFilePiece)) {
        close(); // the file cannot be read: the reply cannot be completed
        return;
    }
    if (m_out.empty() && !final)
        return;
    startWrite(final);
}

// Writes m_out, its pieces in one gathered write; a file body's pieces reuse its buffer.
void Connection::startWrite(bool final)
{
    m_writing = true;
    asio::async_write(m_socket, m_out.buffers(),
                      asio::bind_executor(m_strand, [self = shared_from_this(), final](boost::system::error_code ec,
                                                                                      size_t) {
                          self->onWritten(ec, final);
                      }));
}

void Connection::onWritten(boost::system::error_code ec, bool final)
{
    m_writing = false;
    if (ec) {
        if (m_inRequest && !m_finishing)
            clientGone();
        else
            close();
        return;
    }
    if (m_writer.fileDataLeft()) {
        m_out.clearKeepingRoom();
        if (!m_writer.appendFileData(m_out.ownTail(), kFilePiece)) {
            if (m_inRequest && !m_finishing) {
                m_finishing = true;
                endRequest();
            }
            close();
            return;
        }
        startWrite(final);
        return;
    }
    if (final) {
        m_inRequest = false;
        m_handler.reset();
        m_request.reset();
        m_call = {};
        // A kept-alive connection may wait long for its next request: the answer's buffers go now, not
        // with that request (a large list would otherwise stay held twice by an idle connection). Swapped out,
        // not assigned over: a string assigned an empty one keeps its buffer. Lent bytes go back to the back end.
        ReplyBytes().swap(m_out);
        {
            const ResponseWriter answered = std::move(m_writer);
            m_writer = ResponseWriter();
        }
        if (m_closeAfterWrite || m_stopping) {
            close(m_lingerAfterWrite);
        } else if (m_watching) {
            // The next request may already be buffered: stop waiting for more.
            m_readWhenWatchEnds = true;
            boost::system::error_code ignored;
            m_socket.cancel(ignored);
        } else {
            readRequest();
        }
        return;
    }
    if (m_finishing) {
        sendPending(true);
        return;
    }
    onAnswers();
    if (!m_writing && !m_finishing && m_writer.flushWanted())
        sendPending(false);
}

void Connection::writeRaw(std::string bytes, bool closeAfter)
{
    m_out = ReplyBytes(std::move(bytes));
    m_writing = true;
    asio::async_write(m_socket, m_out.buffers(),
                      asio::bind_executor(m_strand, [self = shared_from_this(), closeAfter](boost::system::error_code,
                                                                                            size_t) {
                          self->m_writing = false;
                          // A refusal's answer is not lost to a reset over the bytes it left unread.
                          if (closeAfter)
                              self->close(true);
                      }));
}

} // namespace Gantry
