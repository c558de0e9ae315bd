#include "reverse_proxy/RoomManager.h"

#include "locking/ScopedLock.h"

#include <boost/json.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace json = boost::json;

struct roomManager::room
{
    std::string canvasID;
    std::string token;
    std::set<std::shared_ptr<wsClientSink>> clients;
    std::shared_ptr<ndjsonBridge> bridge;
    bool leaving = false; // its last client left: the end of its stream is expected
    bool dropped = false; // it failed and went
};

json::object roomManager::classifyEvent(const std::string& canvasID, const json::value& value)
{
    const json::object* o = value.if_object();
    if (!o)
        return json::object{{"type", "widget:update"}, {"canvasId", canvasID}, {"data", value}};
    const json::value* typeValue = o->if_contains("widget_type");
    const json::value* stateValue = o->if_contains("state");
    const std::string type = typeValue && typeValue->is_string() ? std::string(typeValue->as_string()) : std::string();
    const bool deleted = stateValue && stateValue->is_string() && stateValue->as_string() == "deleted";
    if (type == "SharedCanvas")
        return json::object{{"type", "canvas:update"}, {"canvasId", canvasID}, {"data", value}};
    if (type == "CanvasBackground")
        return json::object{{"type", "canvas:background"}, {"canvasId", canvasID}, {"data", value}};
    if (type == "Annotation")
        return json::object{
            {"type", deleted ? "annotation:delete" : "annotation:create"}, {"canvasId", canvasID}, {"data", value}};
    return json::object{{"type", deleted ? "widget:delete" : "widget:update"},
                        {"canvasId", canvasID},
                        {"widgetType", type},
                        {"data", value}};
}

asio::awaitable<std::optional<std::string>> roomManager::join(std::string canvasID,
                                                              std::shared_ptr<wsClientSink> client, std::string token)
{
    std::shared_ptr<room> r;
    {
        Locking::ScopedLock lock(m_mu);
        const auto key = std::make_pair(canvasID, token);
        if (const auto it = m_rooms.find(key); it != m_rooms.end()) {
            it->second->clients.insert(client);
            co_return std::nullopt;
        }
        r = std::make_shared<room>();
        r->canvasID = canvasID;
        r->token = token;
        r->clients.insert(client);
        const std::weak_ptr<roomManager> weakSelf = weak_from_this();
        const std::weak_ptr<room> weakRoom = r;
        ndjsonBridge::Events events;
        events.onMessage = [weakSelf, weakRoom](const json::value& v) {
            const auto self = weakSelf.lock();
            const auto target = weakRoom.lock();
            if (self && target)
                self->onUpstream(target, v);
        };
        events.onError = [weakSelf, weakRoom, canvasID](const std::string& text) {
            const auto self = weakSelf.lock();
            const auto target = weakRoom.lock();
            if (self && target)
                self->broadcast(target, json::object{{"type", "error"}, {"canvasId", canvasID}, {"message", text}});
        };
        events.onClose = [weakSelf, weakRoom, canvasID] {
            const auto self = weakSelf.lock();
            const auto target = weakRoom.lock();
            // A refused subscription was reported already; an ended one is reported here.
            if (self && target)
                self->dropFailed(target, target->bridge->refused() ? std::string()
                                                                   : "Upstream stream ended for canvas " + canvasID);
        };
        // Stored before it connects, so a leave meanwhile finds the stream and closes it.
        r->bridge = ndjsonBridge::make(m_apiBase, canvasID, token, std::move(events));
        m_rooms[key] = r;
    }
    const std::optional<std::string> failure = co_await r->bridge->connect();
    if (failure)
        dropFailed(r, "Failed to join canvas: " + *failure, client);
    co_return failure;
}

void roomManager::dropFailed(const std::shared_ptr<room>& r, const std::string& message,
                             const std::shared_ptr<wsClientSink>& except)
{
    {
        Locking::ScopedLock lock(m_mu);
        if (r->leaving || r->dropped)
            return;
        r->dropped = true;
        const auto it = m_rooms.find({r->canvasID, r->token});
        if (it != m_rooms.end() && it->second == r)
            m_rooms.erase(it);
    }
    if (!message.empty())
        broadcast(r, json::object{{"type", "error"}, {"canvasId", r->canvasID}, {"message", message}}, except);
}

void roomManager::leave(const std::string& canvasID, const std::shared_ptr<wsClientSink>& client,
                        const std::string& token)
{
    std::shared_ptr<ndjsonBridge> closing;
    {
        Locking::ScopedLock lock(m_mu);
        const auto it = m_rooms.find({canvasID, token});
        if (it == m_rooms.end() || !it->second->clients.erase(client))
            return;
        if (it->second->clients.empty()) {
            it->second->leaving = true;
            closing = it->second->bridge;
            m_rooms.erase(it);
        }
    }
    if (closing)
        closing->close();
}

void roomManager::broadcast(const std::shared_ptr<room>& r, const json::value& event,
                            const std::shared_ptr<wsClientSink>& except)
{
    std::set<std::shared_ptr<wsClientSink>> clients;
    {
        Locking::ScopedLock lock(m_mu);
        clients = r->clients;
    }
    for (const std::shared_ptr<wsClientSink>& c : clients)
        if (c != except)
            c->send(event);
}

void roomManager::onUpstream(const std::shared_ptr<room>& r, const json::value& value)
{
    if (const json::array* records = value.if_array()) {
        for (const json::value& record : *records)
            broadcast(r, classifyEvent(r->canvasID, record));
        return;
    }
    broadcast(r, classifyEvent(r->canvasID, value));
}

size_t roomManager::roomCount() const
{
    Locking::ScopedLock lock(m_mu);
    return m_rooms.size();
}

} // namespace Gantry
