#include "restapi_frontend/Connection.h"

#include "interop/Format.h"
#include "restapi_frontend/FrontendServer.h"
#include "restapi_frontend/KeepAliveClock.h"
#include "restapi_frontend/QueryMask.h"
#include "restapi_frontend/RealAddress.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Request bodies are held in memory for the parsers; uploads larger than this are refused.
constexpr uint64_t kBodyLimit = 256ull << 20;
// While a request runs, bytes of the next one are read ahead only up to this much.
constexpr size_t kReadAheadLimit = 64 * 1024;

std::string plainReply(int status, std::string_view reason, std::string_view body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason)
           + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, FrontendServer& server)
    : m_socket(std::move(socket)), m_strand(asio::make_strand(m_socket.get_executor())), m_server(server),
      m_timer(m_strand)
{
}

Connection::~Connection()
{
    if (m_clockId)
        KeepAliveClock::remove(m_clockId);
    m_server.removed(this);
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

void Connection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_timer.cancel();
    boost::system::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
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
    m_parser.emplace();
    m_parser->body_limit(kBodyLimit);
    http::async_read_header(m_socket, m_buffer, *m_parser,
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
    // A client that waits for leave to send its body gets it at once.
    const auto& msg = m_parser->get();
    if (boost::beast::iequals(msg[http::field::expect], "100-continue") && msg.version() >= 11) {
        auto bytes = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        asio::async_write(m_socket, asio::buffer(*bytes),
                          asio::bind_executor(m_strand, [self = shared_from_this(), bytes](boost::system::error_code e,
                                                                                           size_t) {
                              if (e)
                                  return self->close();
                              http::async_read(self->m_socket, self->m_buffer, *self->m_parser,
                                               asio::bind_executor(self->m_strand,
                                                                   [self](boost::system::error_code e2, size_t) {
                                                                       self->onRequest(e2);
                                                                   }));
                          }));
        return;
    }
    http::async_read(m_socket, m_buffer, *m_parser,
                     asio::bind_executor(m_strand, [self = shared_from_this()](boost::system::error_code e, size_t) {
                         self->onRequest(e);
                     }));
}

void Connection::onRequest(boost::system::error_code ec)
{
    if (ec) {
        if (ec == http::error::body_limit)
            writeRaw(plainReply(413, "Request Entity Too Large", "413 Request Entity Too Large"), true);
        else
            close();
        return;
    }
    m_request = std::make_unique<HttpRequest>();
    m_request->message = m_parser->release();
    m_parser.reset();
    m_keepAlive = m_request->message.keep_alive();
    boost::system::error_code pe;
    const auto peer = m_socket.remote_endpoint(pe);
    if (pe) {
        close();
        return;
    }
    m_request->peerHost = peer.address().to_string();
    m_request->peerAddress = peer.address().is_v6() ? "[" + m_request->peerHost + "]:" + std::to_string(peer.port())
                                                    : m_request->peerHost + ":" + std::to_string(peer.port());
    m_inRequest = true;
    m_writer = ResponseWriter();
    m_answered = false;
    m_finishing = false;
    m_subscribing = false;
    m_call = {};
    if (!m_request->splitTarget()) {
        finish(FrontendError{FrontendError::Kind::BadRequest, Format::formatAndEscape("Invalid URL escape in the path")});
        return;
    }
    const ClientLogger& log = m_server.bridge();
    log.LogDebug("Protocol: %v Method: %v Path: %v Query: %v",
                 {"HTTP/" + std::to_string(m_request->message.version() / 10) + "."
                      + std::to_string(m_request->message.version() % 10),
                  std::string(m_request->message.method_string()), m_request->path, maskSecrets(m_request->rawQuery)});
    Mux::Route route = m_server.mux().route(*m_request);
    if (auto* e = std::get_if<FrontendError>(&route)) {
        finish(*e);
        return;
    }
    m_handler = std::move(std::get<std::unique_ptr<RequestHandler>>(route));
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
    if (!m_call.answers) {
        // The front end is stopping: the back end's table is gone.
        finish(FrontendError{FrontendError::Kind::ServiceUnavailable,
                             Format::formatAndEscape("The server is shutting down")});
        return;
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    auto strand = m_strand;
    m_call.answers->setWaker([weak, strand] {
        asio::post(strand, [weak] {
            if (auto self = weak.lock())
                self->onAnswers();
        });
    });
    watchClient();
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
    m_server.bridge().LogDebug("Client %v gone", {m_request->peerAddress});
    m_finishing = true;
    endRequest();
    close();
}

void Connection::onAnswers()
{
    if (!m_inRequest || m_finishing || m_writing || !m_call.answers)
        return;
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
    if (final)
        m_closeAfterWrite = !m_keepAlive;
    if (m_writing)
        return; // sent when the write in progress completes
    std::string bytes = m_writer.take(final, m_keepAlive);
    if (bytes.empty() && !final)
        return;
    m_out = std::move(bytes);
    m_writing = true;
    const bool isFinal = final;
    asio::async_write(m_socket, asio::buffer(m_out),
                      asio::bind_executor(m_strand, [self = shared_from_this(), isFinal](boost::system::error_code ec,
                                                                                        size_t) {
                          self->m_writing = false;
                          if (ec) {
                              if (self->m_inRequest && !self->m_finishing)
                                  self->clientGone();
                              else
                                  self->close();
                              return;
                          }
                          if (isFinal) {
                              self->m_inRequest = false;
                              self->m_handler.reset();
                              self->m_request.reset();
                              self->m_call = {};
                              if (self->m_closeAfterWrite || self->m_stopping) {
                                  self->close();
                              } else if (self->m_watching) {
                                  // The next request may already be buffered: stop waiting for more.
                                  self->m_readWhenWatchEnds = true;
                                  boost::system::error_code ignored;
                                  self->m_socket.cancel(ignored);
                              } else {
                                  self->readRequest();
                              }
                              return;
                          }
                          if (self->m_finishing) {
                              self->sendPending(true);
                              return;
                          }
                          self->onAnswers();
                          if (!self->m_writing && !self->m_finishing && self->m_writer.flushWanted())
                              self->sendPending(false);
                      }));
}

void Connection::writeRaw(std::string bytes, bool closeAfter)
{
    m_out = std::move(bytes);
    m_writing = true;
    asio::async_write(m_socket, asio::buffer(m_out),
                      asio::bind_executor(m_strand, [self = shared_from_this(), closeAfter](boost::system::error_code,
                                                                                            size_t) {
                          self->m_writing = false;
                          if (closeAfter)
                              self->close();
                      }));
}

} // namespace Gantry
