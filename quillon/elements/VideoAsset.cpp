/*
 * Lets a video asset accept playback states it has no name for, and copies the playback along with
 * the base asset's values.
 */
#include "quillon/elements/VideoAsset.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

VideoAsset::VideoAsset()
{
    // A state that a newer client adds passes through unchanged.
    playbackState.setAcceptsIntegers(true);
}

const Ostrel::EnumNames& VideoAsset::playbackStates()
{
    return playbackStateNames();
}

bool VideoAsset::copyValues(const CanvasElement& other)
{
    const auto* video = dynamic_cast<const VideoAsset*>(&other);
    // Leaves before the base step, so not even the common asset values are taken from another kind
    // of asset.
    if (!video)
        return false;
    const bool copied = Asset::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(seekPosition, video->seekPosition);
    copyAttributeIfDefinedOnUserLayer(seekTimestamp, video->seekTimestamp);
    copyAttributeIfDefinedOnUserLayer(playbackState, video->playbackState);
    copyAttributeIfDefinedOnUserLayer(muted, video->muted);
    copyAttributeIfDefinedOnUserLayer(duration, video->duration);
    // The base step's result; the playback attributes have no say in it.
    return copied;
}

} // namespace Quillon
