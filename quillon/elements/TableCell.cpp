/*
 * Sets a table cell's depth and copies its grid position from another cell.
 */
#include "quillon/elements/TableCell.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

TableCell::TableCell() : CanvasItem(0)
{
    depth.setValue(0.01f, Ostrel::Attribute::EXPLICIT);
}

TableCell::~TableCell() = default;

bool TableCell::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const TableCell*>(&other);
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(cellIndex, source->cellIndex);
    // True for any source cell, even when no index was copied.
    return true;
}

} // namespace Quillon
