#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/H2Deadlines.h"
#include "reverse_proxy/ProxyLimits.h"
#include "reverse_proxy/RequestBody.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct nghttp2_session;

namespace Gantry {

// One connection of the HTTP server in cleartext HTTP/2, over nghttp2: each stream's request is
// served by the front door as an HTTP/1.1 exchange on a stream layer of its own, whose answer is
// taken apart and sent as the stream's headers and data. A request is served once its head has
// come; its body follows as the handler reads it, the stream's flow-control window opened only as
// far as it has been read. Everything runs on the connection's executor, one task reading, one
// writing and one per request. What a client can make it hold is bounded: each stream's decoded
// header list, the answer taken ahead of the client's window (and, over all connections, the
// answer bytes held), and the requests served at once, those of reset streams included. The
// client's limits of HTTP/1.1 hold here too: its quiet with no stream open, a header block that
// does not complete, a write it does not take; and a stream whose window stays closed is reset.
class H2cSession : public std::enable_shared_from_this<H2cSession>
{
public:
    // Serves one request; the flag it gives (keep the connection) has no meaning here.
    using Handler = std::function<boost::asio::awaitable<bool>(ProxyRequest&, RequestBody&, breviaTCPConn)>;
    // Told whether any stream is being served, so that a graceful stop closes an idle connection.
    using BusyHook = std::function<void(bool)>;

    // The client's first bytes so far could still be, or are, the HTTP/2 connection preface.
    static bool mayBePreface(std::string_view received);
    static bool isPreface(std::string_view received);
    // A request with "Upgrade: h2c", one readable "HTTP2-Settings" and the upgrade token in "Connection".
    static bool isUpgrade(const ProxyRequest& request);

    H2cSession(breviaTCPConn conn, Handler handler, BusyHook busy, const clientTimeouts& limits);
    ~H2cSession();

    // Serves the connection until either side ends it, then closes it; the caller holds the session
    // until the task ends. received: the client's bytes so far, from its preface on.
    boost::asio::awaitable<void> runPreface(std::string received);
    // Answers 101 to the upgrade request, then serves it as stream 1 and the connection after it.
    boost::asio::awaitable<void> runUpgrade(ProxyRequest request, std::string received);

    // Forgets the busy hook: requests still running when the connection has ended tell no one.
    void detach() { m_busy = nullptr; }

    struct Stream;

private:
    bool open();
    boost::asio::awaitable<void> serve(std::string received);
    boost::asio::awaitable<void> writeLoop();
    // Hands the client's bytes to nghttp2; false when they break the protocol.
    bool take(const char* data, size_t size);
    // The connection has ended: every stream with it.
    void finish();
    void wake();
    void dispatch(int32_t id);
    static boost::asio::awaitable<void> answer(std::shared_ptr<H2cSession> self, std::shared_ptr<Stream> stream);
    // Takes apart what the stream's handler has written so far and hands it to nghttp2.
    void takeAnswer(Stream& stream);
    // One more stream reset while served, or refused as too many are: the connection ends when the
    // resets run too far ahead of the answers.
    void resetAhead();
    // Answers a request the session refuses itself, with the proxy's JSON message.
    void refuse(Stream& stream, unsigned status, const std::string& text);
    // How much more of its answer the stream takes from its handler now.
    size_t answerRoom(const Stream& stream) const;
    // Takes what fits of a handler's write, or holds the write until there is room.
    void writeAnswer(const std::shared_ptr<Stream>& stream, boost::asio::const_buffer buffer, IoHandler handler);
    // Completes once the stream takes more of its answer body, or fails once it has gone.
    void waitWritable(const std::shared_ptr<Stream>& stream, IoHandler handler);
    bool writable(const Stream& stream) const;
    // Holds a handler's write, or its wait for room, until the stream has room.
    void hold(const std::shared_ptr<Stream>& stream, boost::asio::const_buffer buffer, bool waitOnly, IoHandler handler);
    // Lets a held write go: tried again, or failed with the error.
    void releaseHeld(const std::shared_ptr<Stream>& stream, boost::system::error_code error);
    // Lets go the held writes that have room now, of all streams.
    void retryHeld();
    // Counts the stream's held answer bytes in the connection's and the process's totals.
    void recharge(Stream& stream);
    // The stream has gone: its answer bytes are dropped.
    void dropAnswer(Stream& stream);
    void countBusy();
    // Checks the time limits each second, while any is set.
    void scheduleTick();
    void tick();

    friend struct H2cCallbacks;
    friend class H2StreamLayer;
    friend class H2RequestBody;

    breviaTCPConn m_conn;
    Handler m_handler;
    BusyHook m_busy;
    nghttp2_session* m_session = nullptr;
    std::map<int32_t, std::shared_ptr<Stream>> m_streams;
    std::optional<boost::asio::steady_timer> m_wake;
    std::optional<boost::asio::steady_timer> m_tick;
    H2Deadlines m_deadlines;
    // A request body must average 1 KiB/s, over the time its handler waits for it, once this has passed.
    const std::chrono::seconds m_bodyGrace;
    bool m_deadlinePassed = false; // the connection is being sent away for a limit
    const uint64_t m_budgetId;
    bool m_awaitingBudget = false;
    size_t m_held = 0;    // answer bytes held by the streams, as the process's budget counts them
    size_t m_holding = 0; // streams whose handler's write waits for room
    bool m_ended = false;     // nothing more is read or written
    bool m_readEnded = false; // nothing more is read
    bool m_wasBusy = false;
    size_t m_running = 0;   // handlers serving requests, of open and reset streams alike
    size_t m_resetDebt = 0; // streams reset while served, less answers completed
};

} // namespace Gantry
