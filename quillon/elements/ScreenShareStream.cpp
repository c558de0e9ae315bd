/*
 * Replaces the video stream's default title with one for shared screens.
 */
#include "quillon/elements/ScreenShareStream.h"

namespace Quillon {

QString ScreenShareStream::uiTitleDefault() const
{
    return QStringLiteral("Screen share");
}

} // namespace Quillon
