#pragma once

#include "quillon/elements/Asset.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// An asset that shows a stored PDF document, at the page "index".
class PDFAsset : public Asset
{
public:
    // Only from another PDF asset; the page too.
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<float> index{this, QByteArrayLiteral("index"), 0.0f};
};

} // namespace Quillon
