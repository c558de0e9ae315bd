#pragma once

#include "quillon/elements/Asset.h"
#include "quillon/values/PlaybackState.h"

#include "ferrow/TimeStamp.h"
#include "ostrel/AttributeT.h"

namespace Quillon {

// An asset that plays a stored video; its playback (position, the time of the last seek, state, muting
// and duration) is synchronised among the clients.
class VideoAsset : public Asset
{
public:
    VideoAsset();

    // The names of the playback states.
    static const Ostrel::EnumNames& playbackStates();
    // Only from another video asset; the playback too.
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<float> seekPosition{this, QByteArrayLiteral("seek-position"), 0.0f};
    Ostrel::AttributeT<Ferrow::TimeStamp> seekTimestamp{this, QByteArrayLiteral("seek-timestamp"), Ferrow::TimeStamp()};
    Ostrel::AttributeT<PlaybackState> playbackState{this, QByteArrayLiteral("playback-state"), PlaybackState::Stopped};
    Ostrel::AttributeT<bool> muted{this, QByteArrayLiteral("muted"), false};
    Ostrel::AttributeT<float> duration{this, QByteArrayLiteral("duration"), 0.0f};
};

} // namespace Quillon
