#include "quillon/elements/Table.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"
#include "quillon/elements/TableCell.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quillon {

namespace {

using Sizes = Ostrel::AttributeVectorContainer<float>;

std::vector<float> equalSizes(int count)
{
    if (count <= 0)
        return {};
    return std::vector<float>(size_t(count), 1.0f / float(count));
}

// A list that does not hold one entry per line (as a peer or an older client may leave it) is rebuilt
// as equal sizes before it is scaled.
void fitSizes(Sizes& sizes, int count)
{
    if (sizes.size() != std::max(count, 0))
        sizes.replaceAll(equalSizes(count));
}

// Inserts a line as large, relative to the others, as the one it goes before (an average one when
// appended), scaling the others so that a list summing to 1 still does.
void insertSize(Sizes& sizes, int index, int countBefore)
{
    fitSizes(sizes, countBefore);
    const float inserted = index < countBefore ? sizes.at(index) : 1.0f / float(countBefore);
    const float scale = 1.0f / (1.0f + inserted);
    if (!std::isfinite(inserted) || !std::isfinite(scale) || scale <= 0.0f) {
        sizes.replaceAll(equalSizes(countBefore + 1));
        return;
    }
    for (int i = 0; i < sizes.size(); ++i)
        sizes.setAt(i, sizes.at(i) * scale);
    sizes.insertAt(index, inserted * scale);
}

// Removes a line and scales the others up to the space it leaves; a line that held all of it (or more)
// leaves equal sizes.
void eraseSize(Sizes& sizes, int index, int countBefore)
{
    fitSizes(sizes, countBefore);
    const float scale = 1.0f / (1.0f - sizes.at(index));
    if (!std::isfinite(scale) || scale <= 0.0f) {
        sizes.replaceAll(equalSizes(countBefore - 1));
        return;
    }
    sizes.eraseAt(index);
    for (int i = 0; i < sizes.size(); ++i)
        sizes.setAt(i, sizes.at(i) * scale);
}

} // namespace

Table::Table(const Zephrin::SizeT<int>& grid) : CanvasItem(0)
{
    gridSize = grid;
    size = Zephrin::SizeT<float>(900.0f, 600.0f);
}

Table::~Table() = default;

TableCell* Table::addCell(int column, int row)
{
    auto* cell = new TableCell();
    cell->initName();
    cell->cellIndex.setValue(Zephrin::Vector2T<int>(column, row), Ostrel::Attribute::EXPLICIT);
    addAttribute(cell);
    return cell;
}

void Table::createCells()
{
    const int columns = std::max(gridSize.value().width, 0);
    const int rows = std::max(gridSize.value().height, 0);
    for (int i = 0; i < columns; ++i) {
        for (int j = 0; j < rows; ++j)
            addCell(i, j);
    }
    columnWidths.replaceAll(equalSizes(columns));
    rowHeights.replaceAll(equalSizes(rows));
}

Table::CellMap Table::collectCells() const
{
    CellMap cells;
    for (Ostrel::Attribute* child : attributes()) {
        if (auto* cell = dynamic_cast<TableCell*>(child)) {
            const Zephrin::Vector2T<int> index = cell->cellIndex.value();
            cells[index.x][index.y] = cell;
        }
    }
    return cells;
}

void Table::addColumn(int index)
{
    insertLine(Axis::Columns, index);
}

void Table::addRow(int index)
{
    insertLine(Axis::Rows, index);
}

void Table::removeColumn(int index)
{
    removeLine(Axis::Columns, index);
}

void Table::removeRow(int index)
{
    removeLine(Axis::Rows, index);
}

namespace {

// The coordinate of a cell index along the axis, and the index with that coordinate replaced.
int along(bool columns, const Zephrin::Vector2T<int>& index)
{
    return columns ? index.x : index.y;
}

Zephrin::Vector2T<int> moved(bool columns, Zephrin::Vector2T<int> index, int coordinate)
{
    (columns ? index.x : index.y) = coordinate;
    return index;
}

std::vector<TableCell*> cellsOf(const Table& table)
{
    std::vector<TableCell*> cells;
    for (Ostrel::Attribute* child : table.attributes()) {
        if (auto* cell = dynamic_cast<TableCell*>(child))
            cells.push_back(cell);
    }
    return cells;
}

} // namespace

void Table::insertLine(Axis axis, int index)
{
    const bool columns = axis == Axis::Columns;
    const Zephrin::SizeT<int> grid = gridSize.value();
    const int count = columns ? grid.width : grid.height;
    const int across = columns ? grid.height : grid.width;
    if (index < 0 || index > count)
        return;
    gridSize = columns ? Zephrin::SizeT<int>(count + 1, across) : Zephrin::SizeT<int>(across, count + 1);
    // Every existing cell at or after the new line moves on, whatever the indices of the others.
    for (TableCell* cell : cellsOf(*this)) {
        const Zephrin::Vector2T<int> position = cell->cellIndex.value();
        if (along(columns, position) >= index)
            cell->cellIndex.setValue(moved(columns, position, along(columns, position) + 1), Ostrel::Attribute::EXPLICIT);
    }
    for (int j = 0; j < across; ++j) {
        if (columns)
            addCell(index, j);
        else
            addCell(j, index);
    }
    insertSize(columns ? columnWidths : rowHeights, index, count);
}

void Table::removeLine(Axis axis, int index)
{
    const bool columns = axis == Axis::Columns;
    const Zephrin::SizeT<int> grid = gridSize.value();
    const int count = columns ? grid.width : grid.height;
    if (count <= 1 || index < 0 || index >= count)
        return;
    for (TableCell* cell : cellsOf(*this)) {
        const Zephrin::Vector2T<int> position = cell->cellIndex.value();
        const int coordinate = along(columns, position);
        if (coordinate == index)
            delete cell;
        else if (coordinate > index)
            cell->cellIndex.setValue(moved(columns, position, coordinate - 1), Ostrel::Attribute::EXPLICIT);
    }
    gridSize = columns ? Zephrin::SizeT<int>(count - 1, grid.height) : Zephrin::SizeT<int>(grid.width, count - 1);
    eraseSize(columns ? columnWidths : rowHeights, index, count);
}

bool Table::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const Table*>(&other);
    if (!source)
        return false;
    const bool result = CanvasItem::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(title, source->title);
    copyAttributeIfDefinedOnUserLayer(gridSize, source->gridSize);
    columnWidths.replaceAll(source->columnWidths.values());
    rowHeights.replaceAll(source->rowHeights.values());
    return result;
}

QString Table::uiTitleDefault() const
{
    return QStringLiteral("Table");
}

} // namespace Quillon
