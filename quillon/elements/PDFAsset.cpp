/*
 * Adds the page to the base asset's copy, for PDF sources only.
 */
#include "quillon/elements/PDFAsset.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

bool PDFAsset::copyValues(const CanvasElement& other)
{
    const auto* pdf = dynamic_cast<const PDFAsset*>(&other);
    if (!pdf)
        return false;
    const bool copied = Asset::copyValues(other);
    // The page is copied even when the base step reports false; only the base's result is
    // returned.
    copyAttributeIfDefinedOnUserLayer(index, pdf->index);
    return copied;
}

} // namespace Quillon
