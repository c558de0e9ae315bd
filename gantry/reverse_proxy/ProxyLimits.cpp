/*
 * Turns settings into time limits, sorts requests by their headers and target, and counts those in
 * flight. The gauge counts streaming requests apart, so long-lived ones never raise the alarm.
 * Each enter needs one leave with the same flag, or the counts drift. The counters are atomic; the
 * mutex is taken only when a count reaches the threshold or falls to half of it.
 */
#include "reverse_proxy/ProxyLimits.h"

#include "locking/ScopedLock.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cctype>

namespace Gantry {

namespace http = boost::beast::http;

backendTimeouts resolveBackendTimeouts(const reverseProxySettings& s)
{
    const auto resolve = [](int64_t value, int64_t fallback) {
        if (value > 0)
            return std::chrono::seconds(value);
        return std::chrono::seconds(value == 0 ? fallback : 0);
    };
    return {resolve(s.BackendResponseHeaderTimeoutSec, 120), resolve(s.BackendRequestTimeoutSec, 300)};
}

clientTimeouts resolveClientTimeouts(const reverseProxySettings& s)
{
    const auto resolve = [](int64_t value) { return std::chrono::seconds(std::max<int64_t>(value, 0)); };
    return {resolve(s.ClientHeaderTimeoutSec), resolve(s.ClientKeepAliveTimeoutSec), resolve(s.ClientBodyTimeoutSec)};
}

bool headerHasToken(const ProxyRequest& request, http::field name, std::string_view token)
{
    // A field may be repeated, so the whole range is searched, not just the first value.
    const auto range = request.equal_range(name);
    for (auto f = range.first; f != range.second; ++f) {
        std::string_view value(f->value().data(), f->value().size());
        while (!value.empty()) {
            const size_t comma = value.find(',');
            std::string_view piece = value.substr(0, comma);
            while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
                piece.remove_prefix(1);
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
                piece.remove_suffix(1);
            if (boost::beast::iequals(piece, token))
                return true;
            if (comma == std::string_view::npos)
                break;
            // Drops the piece and its comma: "keep-alive, Upgrade" goes on with " Upgrade", which
            // matches "upgrade" once trimmed.
            value.remove_prefix(comma + 1);
        }
    }
    return false;
}

bool isStreamingRequest(const ProxyRequest& request)
{
    if (!request[http::field::upgrade].empty() && headerHasToken(request, http::field::connection, "upgrade"))
        return true;
    std::string accept(request[http::field::accept]);
    std::transform(accept.begin(), accept.end(), accept.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (accept.find("text/event-stream") != std::string::npos)
        return true;
    const std::string_view target(request.target().data(), request.target().size());
    const size_t q = target.find('?');
    // Without a query q is npos and the whole target is compared: "/ws" and "/ws?a=1" match,
    // "/ws/a" does not.
    if (target.substr(0, q) == "/ws")
        return true;
    // Only the query is searched, with regard to case: "/a?subscribe=1" counts, the path
    // "/subscribe" does not.
    return q != std::string_view::npos && target.substr(q + 1).find("subscribe") != std::string_view::npos;
}

bool hasRequestBody(const ProxyRequest& request)
{
    const auto length = request.find(http::field::content_length);
    if (length != request.end())
        return length->value() != "0";
    // A body whose length is not declared (chunked) counts as a body.
    return request.find(http::field::transfer_encoding) != request.end();
}

// A threshold of 0 or below becomes 200.
inflightGauge::inflightGauge(int64_t threshold, ClientLogger log, Clock now)
    : m_threshold(threshold > 0 ? threshold : 200), m_now(std::move(now)), m_log(log)
{
}

int64_t inflightGauge::enter(bool streaming)
{
    if (streaming) {
        ++m_streaming;
        return m_cur.load();
    }
    const int64_t n = ++m_cur;
    int64_t peak = m_peak.load();
    // A failed exchange reloads peak, so the loop ends once this thread or another has stored at
    // least n.
    while (peak < n && !m_peak.compare_exchange_weak(peak, n)) {
    }
    if (n >= m_threshold)
        warnAboveThreshold(n);
    return n;
}

int64_t inflightGauge::leave(bool streaming)
{
    if (streaming) {
        --m_streaming;
        return m_cur.load();
    }
    const int64_t n = --m_cur;
    // Clearing at half keeps the alarm from flapping: with a threshold of 200 it starts at 200 and
    // ends at 100.
    if (n <= m_threshold / 2)
        clearAlarm(n);
    return n;
}

void inflightGauge::warnAboveThreshold(int64_t n)
{
    Locking::ScopedLock lock(m_mu);
    const auto now = m_now();
    // The 30 s spacing holds only within an episode; the first warning after a clear is logged at
    // once.
    if (m_alarmed && now - m_lastLogged < std::chrono::seconds(30))
        return;
    m_alarmed = true;
    m_lastLogged = now;
    m_log.LogWarning("reverse-proxy: %d in-flight proxied requests (threshold %d, peak %d, %d streaming) \xE2\x80\x94 "
                     "the backend may be wedged; see the server log of the REST back end for requests that do not "
                     "finish",
                     {n, m_threshold, m_peak.load(), m_streaming.load()});
}

void inflightGauge::clearAlarm(int64_t n)
{
    Locking::ScopedLock lock(m_mu);
    if (!m_alarmed)
        return;
    m_alarmed = false;
    // Restarts the peak from the current count, so the next episode does not report this one's
    // maximum.
    const int64_t peak = m_peak.exchange(m_cur.load());
    m_log.LogInfo("reverse-proxy: in-flight proxied requests back down to %d (episode peak %d)", {n, peak});
}

} // namespace Gantry
