/*
 * Narrows the base copy to image sources, refusing others before Asset::copyValues can write.
 */
#include "quillon/elements/ImageAsset.h"

namespace Quillon {

bool ImageAsset::copyValues(const CanvasElement& other)
{
    if (!dynamic_cast<const ImageAsset*>(&other))
        return false;
    return Asset::copyValues(other);
}

} // namespace Quillon
