#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Korrin::Rtc {

// The timing of one media frame: its RTP timestamp in the track's clock.
struct FrameInfo {
    uint32_t timestamp = 0;
};

// One unit passing a track's handler chain: an RTP packet or frame (Binary) or an RTCP compound packet
// (Control). Frames carry their FrameInfo; packets do not.
struct Message {
    enum class Type { Binary, Control };

    Message(std::vector<uint8_t> bytes, Type type = Type::Binary, std::optional<FrameInfo> frameInfo = std::nullopt)
        : data(std::move(bytes))
        , type(type)
        , frameInfo(frameInfo)
    {
    }

    std::vector<uint8_t> data;
    Type type;
    std::optional<FrameInfo> frameInfo;
};

using MessagePtr = std::shared_ptr<Message>;
using MessageVector = std::vector<MessagePtr>;
// Sends one packet out on the track's transport at once, bypassing the rest of the chain.
using MessageCallback = std::function<void(MessagePtr)>;

} // namespace Korrin::Rtc
