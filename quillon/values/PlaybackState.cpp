/*
 * Pairs playback state names with their enumeration values, built on first call.
 */
#include "quillon/values/PlaybackState.h"

namespace Quillon {

const Ostrel::EnumNames& playbackStateNames()
{
    static const Ostrel::EnumNames names{{"stopped", 0}, {"playing", 1}, {"paused", 2}};
    return names;
}

} // namespace Quillon
