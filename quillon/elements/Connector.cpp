/*
 * Builds the line element with its two ignore flags, copies its attributes and gives its fallback
 * title. Copying accepts only another connector and passes each attribute separately through the
 * user-layer rule, so a value the source holds merely as a default leaves the target's own in
 * place. The two ends are copied as stored ids, without looking up the widgets they name.
 */
#include "quillon/elements/Connector.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

namespace {

// Moves are not followed (bit 0) and local changes are not watched (bit 1).
constexpr int32_t kConnectorFlags = Korrin::Element::FLAG_IGNORE_HOST_CHANGES | Korrin::Element::FLAG_IGNORE_ATTRIBUTE_CHANGES;

} // namespace

Connector::Connector() : CanvasElement(kConnectorFlags)
{
}

Connector::~Connector() = default;

bool Connector::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const Connector*>(&other);
    // Other kinds of element are refused before anything is written, so false means an unchanged
    // target.
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(connectorType, source->connectorType);
    copyAttributeIfDefinedOnUserLayer(src, source->src);
    copyAttributeIfDefinedOnUserLayer(srcRelLocation, source->srcRelLocation);
    copyAttributeIfDefinedOnUserLayer(srcAutoLocation, source->srcAutoLocation);
    copyAttributeIfDefinedOnUserLayer(srcTip, source->srcTip);
    copyAttributeIfDefinedOnUserLayer(dst, source->dst);
    copyAttributeIfDefinedOnUserLayer(dstRelLocation, source->dstRelLocation);
    copyAttributeIfDefinedOnUserLayer(dstAutoLocation, source->dstAutoLocation);
    copyAttributeIfDefinedOnUserLayer(dstTip, source->dstTip);
    copyAttributeIfDefinedOnUserLayer(lineColor, source->lineColor);
    copyAttributeIfDefinedOnUserLayer(lineWidth, source->lineWidth);
    return true;
}

QString Connector::uiTitleDefault() const
{
    return QStringLiteral("Connector");
}

} // namespace Quillon
