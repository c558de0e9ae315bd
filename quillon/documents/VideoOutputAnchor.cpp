/*
 * Gives a new anchor its starting size and supplies a fixed default title, whatever the title
 * attribute holds.
 */
#include "quillon/documents/VideoOutputAnchor.h"

namespace Quillon {

VideoOutputAnchor::VideoOutputAnchor() : CanvasItem(0)
{
    size = Zephrin::SizeT<float>(900.0f, 600.0f);
}

VideoOutputAnchor::~VideoOutputAnchor() = default;

QString VideoOutputAnchor::uiTitleDefault() const
{
    return QStringLiteral("Video output");
}

} // namespace Quillon
