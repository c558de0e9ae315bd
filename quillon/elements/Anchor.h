#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// A named marker on a canvas with a numeric id drawn when the anchor is built. Name and id are never
// copied from another anchor.
class Anchor : public CanvasItem
{
public:
    Anchor();
    ~Anchor() override;

    // "anchor-name" with its white space simplified, or uiTitleDefault when that is empty.
    QString uiTitle() const override;
    // "New anchor".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<QString> anchorName{this, QByteArrayLiteral("anchor-name")};
    Ostrel::AttributeT<long> anchorId{this, QByteArrayLiteral("anchor-id"), 0};
};

} // namespace Quillon
