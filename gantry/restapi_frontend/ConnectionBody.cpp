#include "restapi_frontend/ConnectionBody.h"

#include "interop/Format.h"
#include "restapi_frontend/Connection.h"
#include "restapi_frontend/FrontendServer.h"
#include "restapi_frontend/RequestFraming.h"
#include "restapi_frontend/RequestParsers.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <memory>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Request bodies other than uploads are JSON texts and forms, held in memory for the parsers; larger
// ones are refused.
constexpr uint64_t kBodyLimit = 1ull << 20;
// A body that no one reads (its route takes none, or the request is refused) is dropped up to this
// much; beyond it the request is refused or its connection closed.
constexpr uint64_t kDropLimit = 16 * 1024;
// The average a body must keep up once its grace has passed, in bytes a second.
constexpr uint64_t kMinBodyRate = 1024;

FrontendError shuttingDown()
{
    return FrontendError{FrontendError::Kind::ServiceUnavailable, Format::formatAndEscape("The server is shutting down")};
}

} // namespace

void ConnectionBody::chooseMode()
{
    Connection& c = m_connection;
    if (c.m_routeError || !c.m_handler->readsBody()) {
        m_mode = Mode::Discard;
    } else if (c.m_handler->streamsBody()) {
        m_mode = Mode::Stream;
        c.m_handler->beginBody(*c.m_request);
    } else {
        m_mode = Mode::Whole;
    }
}

void ConnectionBody::afterHeader()
{
    Connection& c = m_connection;
    if (c.m_routeError) {
        refuseBeforeBody(std::move(*c.m_routeError));
        return;
    }
    if (c.m_handler->readsBody() && c.m_handler->checksTokenFirst() && c.m_server.bridge().checksTokens()) {
        const std::string token = getAuthToken(*c.m_request).first;
        if (!token.empty()) {
            checkToken(token);
            return;
        }
    }
    takeBody();
}

void ConnectionBody::checkToken(const std::string& token)
{
    Connection& c = m_connection;
    m_checkingToken = true;
    c.m_call = c.m_server.bridge().CheckToken(token, c.m_request->peerHost);
    if (!c.m_call.answers) {
        m_checkingToken = false;
        refuseBeforeBody(shuttingDown());
        return;
    }
    // Nothing is read or written meanwhile: a wait that only the answer ends keeps the connection.
    c.m_timer.expires_at(asio::steady_timer::time_point::max());
    c.m_timer.async_wait([self = c.shared_from_this()](boost::system::error_code) {});
    std::weak_ptr<Connection> weak = c.weak_from_this();
    c.m_call.answers->setWaker([weak] {
        if (auto self = weak.lock())
            self->postAnswers();
    });
}

void ConnectionBody::onTokenChecked()
{
    Connection& c = m_connection;
    std::optional<Answer> answer = c.m_call.answers->pop();
    if (!answer)
        return;
    c.m_timer.cancel();
    m_checkingToken = false;
    c.m_call.answers->setWaker(nullptr);
    c.m_call = {};
    if (c.m_closed)
        return; // closed at the stop while the back end checked
    if (answer->kind == Answer::Kind::Shutdown) {
        refuseBeforeBody(shuttingDown());
        return;
    }
    if (answer->kind == Answer::Kind::Status) {
        if (MaybeError e = StatusToError(answer->status.Code, answer->status.Message, answer->status.RetryAfter)) {
            refuseBeforeBody(std::move(*e));
            return;
        }
    }
    takeBody();
}

void ConnectionBody::refuseBeforeBody(FrontendError error)
{
    Connection& c = m_connection;
    const auto length = c.m_headerParser->content_length();
    // A client waiting to be let send its body is answered at once instead.
    const bool waits = boost::beast::iequals(c.m_request->message[http::field::expect], "100-continue");
    if (length && *length <= kDropLimit && !waits) {
        c.m_routeError = std::move(error);
        m_mode = Mode::Discard;
        readBody();
        return;
    }
    c.m_keepAlive = false;
    c.m_lingerAfterWrite = true;
    c.m_headerParser.reset();
    c.finish(std::move(error));
}

void ConnectionBody::takeBody()
{
    Connection& c = m_connection;
    const auto length = c.m_headerParser->content_length();
    if (m_mode == Mode::Discard && !c.m_handler->readsBody() && length && *length > kDropLimit) {
        c.refuseTooLarge();
        return;
    }
    if (m_mode == Mode::Whole) {
        if (length && *length > kBodyLimit) {
            c.refuseTooLarge();
            return;
        }
        m_held = c.m_server.heldBodies().reserve(length ? *length : kBodyLimit);
        if (!m_held) {
            c.m_server.bridge().LogDebug("Refused the body of %v: the bodies held whole reached their budget",
                                         {c.m_request->peerAddress});
            c.refuseNoRoom();
            return;
        }
        if (length)
            c.m_request->message.body().reserve(size_t(*length));
    }
    // A client that waits for leave to send its body gets it at once.
    if (boost::beast::iequals(c.m_request->message[http::field::expect], "100-continue")
        && c.m_request->message.version() >= 11) {
        auto bytes = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        asio::async_write(c.m_socket, asio::buffer(*bytes),
                          asio::bind_executor(c.m_strand, [self = c.shared_from_this(), bytes](boost::system::error_code e,
                                                                                             size_t) {
                              if (e)
                                  return self->clientGone();
                              self->m_body.readBody();
                          }));
        return;
    }
    readBody();
}

void ConnectionBody::readBody()
{
    Connection& c = m_connection;
    m_pieceParser.emplace(std::move(*c.m_headerParser));
    c.m_headerParser.reset();
    switch (m_mode) {
    case Mode::Whole: m_pieceParser->body_limit(kBodyLimit); break;
    case Mode::Discard: m_pieceParser->body_limit(kDropLimit); break;
    case Mode::Stream: m_pieceParser->body_limit(boost::none); break; // an upload goes to disk as it comes
    }
    c.m_piece.resize(Connection::kBodyPiece);
    m_start = std::chrono::steady_clock::now();
    m_received = 0;
    m_grace = std::chrono::seconds(std::max<int64_t>(c.m_server.settings()->ClientBodyTimeoutSec, 0));
    armRate();
    readPiece();
}

std::chrono::steady_clock::time_point ConnectionBody::rateDue() const
{
    return m_start + m_grace + std::chrono::milliseconds(m_received * 1000 / kMinBodyRate);
}

void ConnectionBody::armRate()
{
    Connection& c = m_connection;
    const uint64_t generation = ++m_rateGeneration;
    if (m_grace.count() == 0)
        return;
    // The moment the bytes received so far stop being enough.
    c.m_timer.expires_at(rateDue());
    std::weak_ptr<Connection> weak = c.weak_from_this();
    c.m_timer.async_wait([weak, generation](boost::system::error_code ec) {
        if (ec)
            return;
        if (auto self = weak.lock(); self && self->m_body.m_rateGeneration == generation)
            self->m_body.onRate();
    });
}

void ConnectionBody::onRate()
{
    Connection& c = m_connection;
    if (!m_pieceParser || c.m_closed || c.m_finishing)
        return;
    if (std::chrono::steady_clock::now() < rateDue()) {
        armRate();
        return;
    }
    c.m_server.bridge().LogDebug("Closed connection of %v: its body came too slowly", {c.m_request->peerAddress});
    c.clientGone(); // the read under way ends with the close and finds the request ended
}

void ConnectionBody::readPiece()
{
    Connection& c = m_connection;
    auto& body = m_pieceParser->get().body();
    body.data = c.m_piece.data();
    body.size = c.m_piece.size();
    RequestFraming::boundBuffer(c.m_buffer, m_pieceParser->chunked());
    http::async_read_some(c.m_socket, c.m_buffer, *m_pieceParser,
                          asio::bind_executor(c.m_strand, [self = c.shared_from_this()](boost::system::error_code e,
                                                                                      size_t) {
                              self->m_body.onBodyPiece(e);
                          }));
}

void ConnectionBody::onBodyPiece(boost::system::error_code ec)
{
    Connection& c = m_connection;
    if (c.m_finishing) {
        m_pieceParser.reset(); // the request ended while the read was under way (a body too slow)
        return;
    }
    if (ec == http::error::need_buffer)
        ec = {};
    if (ec) {
        // The client left or broke off its body: whatever it staged goes.
        m_pieceParser.reset();
        ++m_rateGeneration;
        if (ec == http::error::body_limit)
            c.refuseTooLarge();
        else if (RequestFraming::isFramingError(ec))
            c.refuseBrokenBody();
        else
            c.clientGone();
        return;
    }
    const size_t got = c.m_piece.size() - m_pieceParser->get().body().size;
    m_received += got;
    if (got > 0) {
        if (m_mode == Mode::Stream)
            c.m_handler->bodyData(std::string_view(c.m_piece.data(), got));
        else if (m_mode == Mode::Whole)
            c.m_request->message.body().append(c.m_piece.data(), got);
    }
    if (!m_pieceParser->is_done()) {
        readPiece();
        return;
    }
    m_pieceParser.reset();
    c.m_piece = {};
    ++m_rateGeneration;
    c.m_timer.cancel();
    if (m_mode == Mode::Stream)
        c.m_handler->endBody();
    c.bodyComplete();
}

} // namespace Gantry
