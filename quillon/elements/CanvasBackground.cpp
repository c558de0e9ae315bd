/*
 * Connects a background's image and video to the document's assets and turns colour texts into
 * opaque premultiplied colours.
 */
#include "quillon/elements/CanvasBackground.h"

#include <QString>

namespace Quillon {

CanvasBackground::CanvasBackground() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

CanvasBackground::~CanvasBackground() = default;

void CanvasBackground::initialize(Korrin::DocumentConnection& connection)
{
    backgroundImage.initialize(connection);
    backgroundVideo.initialize(connection);
}

Ferrow::ColorPMA CanvasBackground::colour(const char* text)
{
    Ferrow::Color straight(QString::fromLatin1(text));
    // Set before premultiplying, which scales the colour channels by alpha; at 1 they keep their
    // values.
    straight.a = 1.0f;
    return Ferrow::ColorPMA::fromStraight(straight);
}

} // namespace Quillon
