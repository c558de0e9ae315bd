#pragma once

#include "quillon/elements/Asset.h"

namespace Quillon {

// An asset that shows a stored image.
class ImageAsset : public Asset
{
public:
    // Only from another image asset.
    bool copyValues(const CanvasElement& other) override;
};

} // namespace Quillon
