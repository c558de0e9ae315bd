#pragma once

#include "interop/ClientIntf.h"
#include "restapi_frontend/ConnectionBody.h"
#include "restapi_frontend/HttpRequest.h"
#include "restapi_frontend/RequestHandler.h"
#include "restapi_frontend/ResponseWriter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace Gantry {

class FrontendServer;

// One client connection: reads its requests one after the other and runs each through the request
// procedure (real address, parsing, one back-end call, answers written as they come, keep-alive line
// feeds for subscriptions). Everything runs on the connection's strand, the one its socket was
// accepted on.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    Connection(boost::asio::ip::tcp::socket socket, Strand strand, FrontendServer& server);
    ~Connection();

    // The peer has closed its side, or the connection failed: nothing it sent can still be answered.
    static bool peerGone(boost::asio::ip::tcp::socket& socket);

    void start();
    // At the stop: an idle connection closes now, a busy one after its request.
    void stopWhenIdle();
    void forceClose();

private:
    // The body steps run on the connection's state: its socket, parsers, request and answers.
    friend class ConnectionBody;

    // A body is read, and what a client sends after a refusal dropped, in pieces of this size.
    static constexpr size_t kBodyPiece = 64 * 1024;

    void readRequest();
    void onHeader(boost::system::error_code ec);
    bool beginRequest();
    void bodyComplete();
    void refuseTooLarge();
    void refuseNoRoom();
    // A body whose chunks break their framing (or outgrow the line limit) is answered 400.
    void refuseBrokenBody();
    void handleRequest();
    void watchClient();
    // Has onAnswers run on the connection's strand; callable from any thread.
    void postAnswers();
    void onAnswers();
    void onKeepAlive();
    void armTimer();
    void finish(MaybeError error);
    void sendPending(bool final);
    void clientGone();
    void endRequest();
    // Lingering: what the client sent and nobody reads is dropped first, so that the last answer
    // is not lost to a reset.
    void close(bool lingering = false);
    void linger();
    void dropUntilEnd();
    void endLinger();
    void writeRaw(std::string bytes, bool closeAfter);
    void startWrite(bool final);
    void onWritten(boost::system::error_code ec, bool final);

    // The connection's entry in the server's registry, left after every other part is gone: the server's
    // stop waits for an empty registry before its io_context goes, and the socket, strand and timer need
    // that io_context to the end of their destruction, also on a back-end thread whose waker held the
    // connection last.
    struct Registration
    {
        FrontendServer& server;
        Connection* connection;
        ~Registration();
    };
    Registration m_registration;
    boost::asio::ip::tcp::socket m_socket;
    Strand m_strand;
    FrontendServer& m_server;
    boost::beast::flat_buffer m_buffer;
    // The request's header is read first; its body then as its route needs it.
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> m_headerParser;
    std::vector<char> m_piece;
    MaybeError m_routeError;
    // The keep-alive line feeds of a subscription, and before them the minimum rate of the body.
    boost::asio::steady_timer m_timer;
    ConnectionBody m_body;

    // The request in progress.
    std::unique_ptr<HttpRequest> m_request;
    std::unique_ptr<RequestHandler> m_handler;
    ResponseWriter m_writer;
    ClientIntf::Call m_call;
    bool m_inRequest = false;
    bool m_subscribing = false;
    bool m_answered = false;
    bool m_finishing = false;
    bool m_keepAlive = true;
    uint64_t m_clockId = 0;
    std::chrono::seconds m_keepAliveInterval{15};

    bool m_writing = false;
    ReplyBytes m_out;
    bool m_closeAfterWrite = false;
    bool m_lingerAfterWrite = false; // the client may still be sending a body nobody reads
    uint64_t m_lingerDropped = 0;
    bool m_watching = false;
    bool m_readWhenWatchEnds = false;
    bool m_stopping = false;
    bool m_closed = false;
};

} // namespace Gantry
