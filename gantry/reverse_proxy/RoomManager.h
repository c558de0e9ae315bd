#pragma once

#include "locking/Mutex.h"
#include "reverse_proxy/NdjsonBridge.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace Gantry {

// Where a room's events go: one client socket of the WebSocket bridge.
class wsClientSink
{
public:
    virtual ~wsClientSink() = default;
    virtual void send(const boost::json::value& event) = 0;
};

// The canvas rooms of the WebSocket bridge. A room is one canvas joined with one API token: its
// clients share one streamed subscription of the REST API opened with that token, so every client
// receives only what its own token may see. The mutex guards the room table and every room's
// client set; stream connects and all sends happen outside it.
class roomManager : public std::enable_shared_from_this<roomManager>
{
public:
    explicit roomManager(std::string apiBase) : m_apiBase(std::move(apiBase)) {}

    // The joining client is in the room even when its stream cannot be opened.
    boost::asio::awaitable<std::optional<std::string>> join(std::string canvasID, std::shared_ptr<wsClientSink> client,
                                                            std::string token);
    void leave(const std::string& canvasID, const std::shared_ptr<wsClientSink>& client, const std::string& token);

    // The event of one widget record of the canvas.
    static boost::json::object classifyEvent(const std::string& canvasID, const boost::json::value& value);

    size_t roomCount() const;

    struct room;

private:
    void broadcast(const std::shared_ptr<room>& r, const boost::json::value& event,
                   const std::shared_ptr<wsClientSink>& except = nullptr);
    void onUpstream(const std::shared_ptr<room>& r, const boost::json::value& value);
    // A room whose stream failed or ended tells its clients (unless the message is empty) and goes,
    // so a later join opens a new one.
    void dropFailed(const std::shared_ptr<room>& r, const std::string& message,
                    const std::shared_ptr<wsClientSink>& except = nullptr);

    const std::string m_apiBase;
    mutable Locking::Mutex m_mu;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<room>> m_rooms LOCKING_GUARDED_BY(m_mu);
};

} // namespace Gantry
