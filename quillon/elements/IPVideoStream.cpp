/*
 * Supplies the fallback title; the rest of the behaviour comes from VideoStream.
 */
#include "quillon/elements/IPVideoStream.h"

namespace Quillon {

QString IPVideoStream::uiTitleDefault() const
{
    return QStringLiteral("IP video stream");
}

} // namespace Quillon
