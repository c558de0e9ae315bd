#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVector2T.h"
#include "zephrin/Vector2T.h"

namespace Quillon {

// One cell of a table, a child of it: its grid position in "cell-index" (x column, y row, from 0).
class TableCell : public CanvasItem
{
public:
    TableCell();
    ~TableCell() override;

    // Only "cell-index"; a cell's location, size, scale and depth stay its own.
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<Zephrin::Vector2T<int>> cellIndex{this, QByteArrayLiteral("cell-index"),
                                                         Zephrin::Vector2T<int>(-1, -1)};
};

} // namespace Quillon
