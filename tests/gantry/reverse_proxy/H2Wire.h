#pragma once

#include "support/H2Frames.h"

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TcpClient;

// HTTP/2 as raw bytes, for what nghttp2's client side will not send: frames built by hand, a
// server's output taken apart into frames, and the statuses of its answers decoded.
namespace H2Wire {

using H2Frames::frame;
using H2Frames::getBlock;
using H2Frames::kPreface;
using H2Frames::literal;

// Opens HTTP/2 on the public port by an upgrade from HTTP/1.1 (answered on stream 1), then sends
// the preface and empty settings; false when the proxy did not switch.
bool openByUpgrade(TcpClient& client, const std::string& target);

struct Frame
{
    int type;
    uint8_t flags;
    uint32_t stream;
    std::string payload;
    uint32_t goawayError; // of a GOAWAY
};
// The whole frames of a server's output.
std::vector<Frame> framesOf(const std::string& bytes);
// The next frame from the connection; a frame of type -1 when it ended or stayed silent 10 s.
Frame readFrame(TcpClient& client);

// The ":status" of each stream's answer, from the header blocks of a server's frames in order.
class Statuses
{
public:
    Statuses();
    ~Statuses();
    Statuses(const Statuses&) = delete;
    Statuses& operator=(const Statuses&) = delete;
    void take(const std::vector<Frame>& frames);
    const std::map<uint32_t, std::string>& byStream() const { return m_statuses; }

private:
    nghttp2_hd_inflater* m_inflater = nullptr;
    std::map<uint32_t, std::string> m_statuses;
    std::string m_block; // of a block continued in the next frame
};

} // namespace H2Wire
