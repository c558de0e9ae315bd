#pragma once

#include <boost/json/value.hpp>

#include <functional>
#include <string>

namespace Korrin {

// Requests and notifications to the media service, as the WebRTC producers and consumers use them;
// MediaSoupRpcClient speaks it over a WebSocket.
class MediaSoupRpcClientInterface
{
public:
    // The reply's data (null when absent) and an error text, empty on success.
    using ResultCallback = std::function<void(const boost::json::value& result, const std::string& error)>;
    using NotificationHandler = std::function<void(const boost::json::value& data)>;

    virtual ~MediaSoupRpcClientInterface() = default;

    // Sends one request; the callback is called exactly once, with the reply or with a failure text.
    virtual void request(const std::string& type, const boost::json::value& data, ResultCallback callback) = 0;
    // Appends a handler for the notifications of one name; handlers are called in registration order.
    virtual void onNotification(const std::string& type, NotificationHandler handler) = 0;
    virtual void setOnConnected(std::function<void()> callback) = 0;
    virtual bool isConnected() const = 0;
};

} // namespace Korrin
