/*
 * Sets the default size and title of a live stream widget and copies the attributes that all kinds
 * of stream share.
 */
#include "quillon/elements/VideoStream.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

#include "zephrin/Vector2T.h"

namespace Quillon {

VideoStream::VideoStream() : CanvasItem(0)
{
    size.set(Zephrin::Vector2T<float>(800.0f, 450.0f), Ostrel::Attribute::DEFAULT);
}

bool VideoStream::copyValues(const CanvasElement& other)
{
    // The cast accepts derived kinds too, so a screen share can be copied into a plain video
    // stream.
    const auto* stream = dynamic_cast<const VideoStream*>(&other);
    if (!stream)
        return false;
    const bool copied = CanvasItem::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(hostSite, stream->hostSite);
    copyAttributeIfDefinedOnUserLayer(source, stream->source);
    copyAttributeIfDefinedOnUserLayer(floatingHostView, stream->floatingHostView);
    copyAttributeIfDefinedOnUserLayer(title, stream->title);
    // The base step's result, although the four attributes are handled even when it is false.
    return copied;
}

QString VideoStream::uiTitleDefault() const
{
    return QStringLiteral("Video stream");
}

} // namespace Quillon
