#pragma once

#include "locking/Mutex.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Gantry {

// One streamed subscription of the REST API to a canvas's widgets, annotations included, read as
// newline-delimited JSON. It runs on a strand of its own, apart from any client request; its
// callbacks run on its reading task. onClose runs once for every stream that was answered.
class ndjsonBridge : public std::enable_shared_from_this<ndjsonBridge>
{
public:
    struct Events
    {
        std::function<void(const boost::json::value&)> onMessage;
        std::function<void(const std::string&)> onError;
        std::function<void()> onClose;
    };
    static constexpr size_t kReadChunk = 16384;

    static std::shared_ptr<ndjsonBridge> make(std::string url, std::string canvasID, std::string token, Events events);

    // A failure's text when the request could not be made or the REST API not reached.
    boost::asio::awaitable<std::optional<std::string>> connect();
    // Ends the stream for good; the reading task then reports the end. Harmless twice.
    void close();
    // The REST API answered the subscription with a status outside 200 to 299.
    bool refused() const { return m_refused.load(); }

    // The request-target below the base: the canvas id as one escaped path segment.
    static std::string requestPath(const std::string& basePath, const std::string& canvasID);

    struct Stream;

private:
    ndjsonBridge(std::string url, std::string canvasID, std::string token, Events events);

    boost::asio::awaitable<std::optional<std::string>> open();
    static boost::asio::awaitable<void> read(std::shared_ptr<ndjsonBridge> self);
    void onLine(std::string_view line);
    void fireError(const std::string& text);
    void fireClose();

    const std::string m_url;
    const std::string m_canvasID;
    const std::string m_token;
    const Events m_events;
    std::shared_ptr<Stream> m_stream; // touched only on its strand
    std::once_flag m_closeOnce;
    Locking::Mutex m_mu; // guards closed and cancel
    bool m_closed LOCKING_GUARDED_BY(m_mu) = false;
    std::function<void()> m_cancel LOCKING_GUARDED_BY(m_mu);
    std::atomic<bool> m_refused{false};
};

} // namespace Gantry
