#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVectorContainer.h"
#include "zephrin/SizeT.h"

#include <map>

namespace Quillon {

class TableCell;

// A grid of cells on the canvas: "grid-size" columns by rows, the relative "column-widths" and
// "row-heights" (fractions of the table's size, one per column and row) and one child cell per grid
// position. The operations keep positions, grid size and both lists consistent; lists whose length
// does not match the grid are first rebuilt as equal sizes.
class Table : public CanvasItem
{
public:
    // Column index to row index to cell.
    using CellMap = std::map<int, std::map<int, TableCell*>>;

    explicit Table(const Zephrin::SizeT<int>& grid = {1, 1});
    ~Table() override;

    // The cells of the whole grid, column by column, and equal widths and heights (a negative count
    // counts as zero).
    void createCells();
    // The child cells by their current index; a later child with the same index replaces an earlier one.
    CellMap collectCells() const;
    // Insert a column (row) before index; index equal to the count appends, other indices outside
    // 0 ... count are ignored.
    void addColumn(int index);
    void addRow(int index);
    // Remove a column (row); out-of-range indices and the last column (row) are ignored.
    void removeColumn(int index);
    void removeRow(int index);

    // The item step, then "title" and "grid-size" by the user-layer rule and both lists whole.
    bool copyValues(const CanvasElement& other) override;
    // "Table".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<Zephrin::SizeT<int>> gridSize{this, QByteArrayLiteral("grid-size"),
                                                     {1, 1}, QByteArrayLiteral("grid-width"), QByteArrayLiteral("grid-height")};
    Ostrel::AttributeVectorContainer<float> columnWidths{this, QByteArrayLiteral("column-widths")};
    Ostrel::AttributeVectorContainer<float> rowHeights{this, QByteArrayLiteral("row-heights")};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};

private:
    enum class Axis { Columns, Rows };

    void insertLine(Axis axis, int index);
    void removeLine(Axis axis, int index);
    TableCell* addCell(int column, int row);
};

} // namespace Quillon
