#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// A widget that links to another canvas; 225 x 331, a size that counts as set by its user.
class CanvasLink : public CanvasItem
{
public:
    CanvasLink();
    ~CanvasLink() override;

    bool copyValues(const CanvasElement& other) override;
    // "Link to canvas".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
};

} // namespace Quillon
