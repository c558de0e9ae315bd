#pragma once

#include "ostrel/AttributeEnum.h"
#include "ostrel/EnumNames.h"

#include <cstdint>

namespace Quillon {

// The synchronised playback state of a video ("playback-state"). Its attribute accepts any integer, so
// a state that a newer client adds passes through unchanged.
enum class PlaybackState : int32_t { Stopped = 0, Playing = 1, Paused = 2 };

// "stopped", "playing", "paused".
const Ostrel::EnumNames& playbackStateNames();

} // namespace Quillon

template <>
struct Ostrel::EnumNamesOf<Quillon::PlaybackState>
{
    static const Ostrel::EnumNames& names() { return Quillon::playbackStateNames(); }
};
