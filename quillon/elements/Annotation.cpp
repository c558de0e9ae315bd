/*
 * Copies a stroke's values from another annotation and refuses other kinds of element before
 * anything changes.
 */
#include "quillon/elements/Annotation.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

Annotation::Annotation() : CanvasLocation(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

Annotation::~Annotation() = default;

bool Annotation::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const Annotation*>(&other);
    if (!source)
        return false;
    const bool result = CanvasLocation::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(annotationPage, source->annotationPage);
    copyAttributeIfDefinedOnUserLayer(lineWidth, source->lineWidth);
    copyAttributeIfDefinedOnUserLayer(lineColor, source->lineColor);
    // Replaces and does not append: a target with five points and a source with three ends with
    // three, and an empty source empties the target.
    points.replaceAll(source->points.values());
    return result;
}

} // namespace Quillon
