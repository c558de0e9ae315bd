#pragma once

#include "restapi_frontend/FrontendError.h"
#include "restapi_frontend/HeldBodyBudget.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace Gantry {

class Connection;

// The body steps of one request on a Connection, between its header and its handling: the token
// checked with the back end before a body is read, the body's limit and its share of the server's
// budget, the leave to send it, its read piece by piece (held whole, streamed to its handler, or
// dropped) and the minimum rate it must keep. It runs on the connection's strand and reaches the
// connection's socket, header parser, read buffers and request through it; the connection owns it.
class ConnectionBody
{
public:
    enum class Mode {
        Whole,   // held in the request for its parser
        Stream,  // given to the handler as it arrives
        Discard  // read and dropped: the request is refused already, or its route reads no body
    };

    explicit ConnectionBody(Connection& connection) : m_connection(connection) {}

    // How the request's body is read, from its route (none, or one refused already).
    void chooseMode();
    Mode mode() const { return m_mode; }

    // The header is read and the request has a body: it is refused before it is read, its token
    // checked first, or it is read.
    void afterHeader();
    // A request refused before its body was read: a small body is read and dropped so that the
    // connection serves the next request, a larger one is not read and the connection closes.
    void refuseBeforeBody(FrontendError error);

    bool checkingToken() const { return m_checkingToken; }
    // The back end's answer to the token check has come.
    void onTokenChecked();

    // The back end has the body (or the request ended): its share of the budget goes.
    void releaseHeld() { m_held = {}; }
    // The request has ended: a rate check armed for its body does nothing.
    void stopRate() { ++m_rateGeneration; }

private:
    // Asks the back end whether the request's token is valid before its body is read.
    void checkToken(const std::string& token);
    // The body's limit and room in the budget, then leave to send it and its read.
    void takeBody();
    void readBody();
    void readPiece();
    void onBodyPiece(boost::system::error_code ec);
    // A body must come at a minimum rate once its grace has passed; a slower one closes the connection.
    void armRate();
    void onRate();
    std::chrono::steady_clock::time_point rateDue() const;

    Connection& m_connection;
    Mode m_mode = Mode::Whole;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> m_pieceParser;
    // What a body read whole holds of the server's budget, until the back end has it.
    HeldBodyBudget::Hold m_held;
    bool m_checkingToken = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::seconds m_grace{0};
    uint64_t m_received = 0;
    uint64_t m_rateGeneration = 0; // a rate check armed for an earlier body does nothing
};

} // namespace Gantry
