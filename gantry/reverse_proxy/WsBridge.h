#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/ProxyLimits.h"
#include "reverse_proxy/ProxyRun.h"
#include "reverse_proxy/RoomManager.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Gantry {

// The WebSocket bridge on "/ws": web clients join canvases with their API token and receive the
// canvas's live widget and annotation events, and relay WebRTC signalling to the media service.
// Built once per run with the gateway; pages of any origin may connect, since the tokens travel
// in the messages.
class wsBridge
{
public:
    static constexpr size_t kMessageLimit = 32768;

    wsBridge(std::shared_ptr<ProxyRun> run, std::string apiBase, std::string mediaURL);

    // Serves one client socket for its whole life; false: the connection carries no further request.
    boost::asio::awaitable<bool> ServeHTTP(ProxyRequest& request, breviaTCPConn conn);

    const std::shared_ptr<roomManager>& rooms() const { return m_rooms; }

    // The raw text of a member of a JSON object's text, as sent; none when absent.
    static std::optional<std::string_view> rawMember(std::string_view objectText, std::string_view key);

private:
    std::shared_ptr<ProxyRun> m_run;
    std::shared_ptr<roomManager> m_rooms;
    std::string m_mediaURL; // the media relay is enabled when it is set
};

} // namespace Gantry
