#pragma once

#include "interop/ClientLogger.h"
#include "locking/Mutex.h"
#include "reverse_proxy/Settings.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace Gantry {

using ProxyRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Time limits of the forwarded requests; zero means no limit.
struct backendTimeouts
{
    std::chrono::seconds responseHeader{0};
    std::chrono::seconds request{0};
};
// 0 gives 120 s and 300 s, a negative value no limit.
backendTimeouts resolveBackendTimeouts(const reverseProxySettings& settings);

// How long a client may keep a request waiting before its connection closes: the head from its
// first byte to its end, the quiet before the next request on a kept-alive connection, and the quiet
// between two reads of a body; zero means no limit.
struct clientTimeouts
{
    std::chrono::seconds header{0};
    std::chrono::seconds keepAlive{0};
    std::chrono::seconds body{0};
};
// A value of 0 or below gives no limit.
clientTimeouts resolveClientTimeouts(const reverseProxySettings& settings);

// Every value split at commas, each piece trimmed and compared without regard to case.
bool headerHasToken(const ProxyRequest& request, boost::beast::http::field name, std::string_view token);
// Upgrades, event streams, the WebSocket path and subscriptions have no overall deadline.
bool isStreamingRequest(const ProxyRequest& request);
bool hasRequestBody(const ProxyRequest& request);

// Counts the requests being forwarded and warns, at most every 30 s, while their number is at or
// above the threshold: the usual sign of a wedged back end.
class inflightGauge
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    inflightGauge(int64_t threshold, ClientLogger log, Clock now = std::chrono::system_clock::now);

    int64_t enter(bool streaming);
    int64_t leave(bool streaming);
    int64_t streaming() const { return m_streaming.load(); }
    int64_t current() const { return m_cur.load(); }

private:
    void warnAboveThreshold(int64_t n);
    void clearAlarm(int64_t n);

    std::atomic<int64_t> m_cur{0};
    std::atomic<int64_t> m_streaming{0};
    std::atomic<int64_t> m_peak{0};
    const int64_t m_threshold;
    Locking::Mutex m_mu; // guards the alarm and the time of the last warning
    bool m_alarmed LOCKING_GUARDED_BY(m_mu) = false;
    std::chrono::system_clock::time_point m_lastLogged LOCKING_GUARDED_BY(m_mu);
    Clock m_now;
    ClientLogger m_log;
};

} // namespace Gantry
