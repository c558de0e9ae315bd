// Tables: the cells of a new grid, and rows and columns inserted and removed at the edges and in the
// middle, keeping cell positions, grid size and the width and height lists consistent, also when the
// lists do not match the grid or a line holds the whole width.
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

using Position = std::pair<int, int>;

// Picks the cells out of the table's other attributes, in child order. The result is a snapshot,
// so a caller may delete cells while looping over it.
std::vector<TableCell*> cellsOf(const Table& table)
{
    std::vector<TableCell*> cells;
    for (Attribute* child : table.attributes()) {
        if (auto* cell = dynamic_cast<TableCell*>(child))
            cells.push_back(cell);
    }
    return cells;
}

// x is the column and y the row. A pair has a built-in ordering, which the sets of positions rely
// on.
Position positionOf(const TableCell& cell)
{
    return {cell.cellIndex.value().x, cell.cellIndex.value().y};
}

enum class Op { AddColumn, AddRow, RemoveColumn, RemoveRow };

// One operation on a filled grid. The size lists describe the axis being changed: widths for
// column operations, heights for row operations. The other axis is checked by its length alone.
struct GridCase
{
    const char* name;
    int columns;
    int rows;
    // Widths (or heights, for row operations) replacing the equal ones createCells made; empty: keep.
    std::vector<float> sizesBefore;
    Op op;
    int index;
    std::vector<float> sizesAfter;
    // The grid afterwards; the same grid as before means the call changed nothing.
    int columnsAfter;
    int rowsAfter;
};

bool isColumnOp(Op op)
{
    return op == Op::AddColumn || op == Op::RemoveColumn;
}

// Where a cell that was at p is afterwards; (-1, -1) when it was removed.
Position expectedPosition(const GridCase& c, Position p)
{
    // A refused call leaves the grid as it was, so the cells are expected to stay where they were,
    // whatever the index.
    const bool changed = c.columnsAfter != c.columns || c.rowsAfter != c.rows;
    if (!changed)
        return p;
    // Refers into the local copy p, so changing it changes the position returned. One switch can
    // then serve both axes.
    int& along = isColumnOp(c.op) ? p.first : p.second;
    switch (c.op) {
    case Op::AddColumn:
    case Op::AddRow:
        // Cells at the insertion index move too, since the new line takes their place: inserting
        // at 1 turns columns 0, 1, 2 into 0, 2, 3.
        if (along >= c.index)
            ++along;
        return p;
    case Op::RemoveColumn:
    case Op::RemoveRow:
        if (along == c.index)
            return {-1, -1};
        // The lines behind the removed one close the gap: removing 1 leaves 0 in place and turns 2
        // into 1.
        if (along > c.index)
            --along;
        return p;
    }
    return p;
}

class TableGrid : public ::testing::TestWithParam<GridCase>
{
};

TEST_P(TableGrid, KeepsEveryPositionCoveredOnceAndTheSizesInProportion)
{
    const GridCase& c = GetParam();
    Table table({c.columns, c.rows});
    table.createCells();
    Ostrel::AttributeVectorContainer<float>& sizes = isColumnOp(c.op) ? table.columnWidths : table.rowHeights;
    // This has to follow createCells, which fills the lists with equal shares and would overwrite
    // the case's own sizes.
    if (!c.sizesBefore.empty())
        sizes.replaceAll(c.sizesBefore);
    std::map<TableCell*, Position> before;
    // Cells are remembered by address, so the check below can tell a moved cell from a new one.
    // After a removal some of these pointers refer to deleted cells; they serve as keys and are
    // not dereferenced.
    for (TableCell* cell : cellsOf(table))
        before[cell] = positionOf(*cell);
    int gridChanges = 0;
    // Attached after createCells, so the count covers the tested operation alone: one announcement
    // for a changed grid, none for a refused call.
    table.gridSize.addListener([&](Attribute*, int) { ++gridChanges; }, Attribute::ROLE_CHANGE);

    switch (c.op) {
    case Op::AddColumn: table.addColumn(c.index); break;
    case Op::AddRow: table.addRow(c.index); break;
    case Op::RemoveColumn: table.removeColumn(c.index); break;
    case Op::RemoveRow: table.removeRow(c.index); break;
    }

    EXPECT_EQ(table.gridSize.value(), Zephrin::SizeT<int>(c.columnsAfter, c.rowsAfter));
    EXPECT_EQ(gridChanges, c.columnsAfter != c.columns || c.rowsAfter != c.rows ? 1 : 0);
    // A wrong length has to stop the test here, because the loop indexes the expected list with
    // the same i.
    ASSERT_EQ(sizes.size(), int(c.sizesAfter.size()));
    for (int i = 0; i < sizes.size(); ++i)
        EXPECT_NEAR(sizes.at(i), c.sizesAfter[size_t(i)], 1e-6) << "entry " << i;
    // The operation must leave the list of the other axis at one entry for each line of that axis.
    const Ostrel::AttributeVectorContainer<float>& across = isColumnOp(c.op) ? table.rowHeights : table.columnWidths;
    EXPECT_EQ(across.size(), isColumnOp(c.op) ? c.rowsAfter : c.columnsAfter);

    std::set<Position> covered;
    for (TableCell* cell : cellsOf(table)) {
        const Position p = positionOf(*cell);
        // insert reports false for a position that is already taken, which is how two cells in one
        // place are noticed.
        EXPECT_TRUE(covered.insert(p).second) << "two cells at " << p.first << "," << p.second;
        EXPECT_TRUE(p.first >= 0 && p.first < c.columnsAfter && p.second >= 0 && p.second < c.rowsAfter);
        const auto old = before.find(cell);
        if (old != before.end()) {
            EXPECT_EQ(p, expectedPosition(c, old->second));
        } else {
            EXPECT_EQ(isColumnOp(c.op) ? p.first : p.second, c.index) << "a new cell off the new line";
        }
    }
    // With duplicates and positions outside the grid ruled out above, a matching count proves that
    // no position is empty.
    EXPECT_EQ(int(covered.size()), c.columnsAfter * c.rowsAfter);
}

const float kThird = 1.0f / 3.0f;

// Remaining lines keep their ratios and the list sums to 1. Appending to {0.25, 0.75} scales both
// by 2/3 to 1/6 and 1/2, and the new column gets 1/3. Removing the middle of {0.25, 0.25, 0.5}
// divides the rest by 0.75, giving 1/3 and 2/3. Lists of the wrong length or with a negative entry
// give equal shares, and so does removing the column of width 1, where the rest sums to 0. An
// insert index may equal the line count but not exceed it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableGrid,
    ::testing::Values(
        GridCase{"column first", 2, 2, {}, Op::AddColumn, 0, {kThird, kThird, kThird}, 3, 2},
        GridCase{"column appended", 2, 2, {0.25f, 0.75f}, Op::AddColumn, 2, {1.0f / 6, 0.5f, kThird}, 3, 2},
        GridCase{"column in the middle", 3, 1, {}, Op::AddColumn, 1, {0.25f, 0.25f, 0.25f, 0.25f}, 4, 1},
        GridCase{"row first", 2, 2, {}, Op::AddRow, 0, {kThird, kThird, kThird}, 2, 3},
        GridCase{"row appended", 1, 2, {0.5f, 0.5f}, Op::AddRow, 2, {kThird, kThird, kThird}, 1, 3},
        GridCase{"row in the middle", 2, 3, {0.5f, 0.25f, 0.25f}, Op::AddRow, 1, {0.4f, 0.2f, 0.2f, 0.2f}, 2, 4},
        GridCase{"column removed in the middle", 3, 2, {0.25f, 0.25f, 0.5f}, Op::RemoveColumn, 1, {kThird, 2 * kThird}, 2, 2},
        GridCase{"first column removed", 3, 1, {}, Op::RemoveColumn, 0, {0.5f, 0.5f}, 2, 1},
        GridCase{"last row removed", 2, 3, {}, Op::RemoveRow, 2, {0.5f, 0.5f}, 2, 2},
        GridCase{"first row removed", 1, 2, {0.75f, 0.25f}, Op::RemoveRow, 0, {1.0f}, 1, 1},
        GridCase{"the only column stays", 1, 3, {}, Op::RemoveColumn, 0, {1.0f}, 1, 3},
        GridCase{"row beyond the grid", 2, 3, {}, Op::RemoveRow, 5, {kThird, kThird, kThird}, 2, 3},
        GridCase{"negative row", 2, 3, {}, Op::RemoveRow, -1, {kThird, kThird, kThird}, 2, 3},
        GridCase{"column insert beyond the end", 2, 2, {}, Op::AddColumn, 3, {0.5f, 0.5f}, 2, 2},
        GridCase{"negative column insert", 2, 2, {}, Op::AddColumn, -1, {0.5f, 0.5f}, 2, 2},
        GridCase{"too short a width list", 3, 1, {1.0f}, Op::AddColumn, 1, {0.25f, 0.25f, 0.25f, 0.25f}, 4, 1},
        GridCase{"too long a height list", 1, 2, {0.2f, 0.2f, 0.6f}, Op::RemoveRow, 0, {1.0f}, 1, 1},
        GridCase{"a column of width 1 removed", 2, 1, {1.0f, 0.0f}, Op::RemoveColumn, 0, {1.0f}, 1, 1},
        GridCase{"a column after one of width 1", 1, 1, {1.0f}, Op::AddColumn, 1, {0.5f, 0.5f}, 2, 1},
        GridCase{"a negative width", 2, 1, {-1.0f, 2.0f}, Op::AddColumn, 0, {kThird, kThird, kThird}, 3, 1}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::to_string(info.index); });

TEST(TableCells, ANewTableHasItsGridOnTheUserLayerAndNoCellsUntilCreated)
{
    Table table;
    // A new table claims a 1 by 1 grid but has neither cells nor size lists, so createCells has to
    // run before rows or columns are edited.
    EXPECT_EQ(table.gridSize.value(), Zephrin::SizeT<int>(1, 1));
    EXPECT_TRUE(table.gridSize.isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_EQ(table.size.value(), Zephrin::SizeT<float>(900.0f, 600.0f));
    EXPECT_TRUE(table.size.isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_TRUE(table.columnWidths.isEmpty());
    EXPECT_TRUE(table.rowHeights.isEmpty());
    EXPECT_TRUE(cellsOf(table).empty());
    EXPECT_EQ(table.uiTitle(), QStringLiteral("Table"));

    TableCell cell;
    // (-1, -1) lies outside any grid, so a cell that has not been placed cannot be mistaken for
    // the one at (0, 0).
    EXPECT_EQ(cell.cellIndex.value(), Zephrin::Vector2T<int>(-1, -1));
    EXPECT_EQ(cell.depth.value(), 0.01f);
    EXPECT_EQ(cell.depth.currentLayer(), Attribute::EXPLICIT);
    EXPECT_EQ(cell.uiTitle(), QStringLiteral("Canvas element"));
}

TEST(TableCells, CreatesTheGridColumnByColumnWithEqualSizes)
{
    Table table({3, 2});
    table.createCells();
    std::vector<Position> positions;
    std::set<QByteArray> names;
    for (TableCell* cell : cellsOf(table)) {
        positions.push_back(positionOf(*cell));
        names.insert(cell->name());
        EXPECT_EQ(cell->name(), cell->guid());
    }
    // Pins the creation order: rows run fastest within a column. Comparing vectors and not sets
    // makes the order count.
    EXPECT_EQ(positions, (std::vector<Position>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
    EXPECT_EQ(names.size(), 6u);
    // Exact comparison holds because kThird comes from the same single float division, 1 / 3.
    EXPECT_EQ(table.columnWidths.values(), (std::vector<float>{kThird, kThird, kThird}));
    EXPECT_EQ(table.rowHeights.values(), (std::vector<float>{0.5f, 0.5f}));

    // Zero or negative dimensions create nothing, neither cells nor list entries.
    Table empty({0, -2});
    empty.createCells();
    EXPECT_TRUE(cellsOf(empty).empty());
    EXPECT_TRUE(empty.columnWidths.isEmpty());
    EXPECT_TRUE(empty.rowHeights.isEmpty());
}

TEST(TableCells, MovesEveryExistingCellWhenTheGridHasAGap)
{
    Table table({2, 2});
    table.createCells();
    // A peer removed the cell (0, 0): the map of column 0 has only row 1.
    for (TableCell* cell : cellsOf(table)) {
        // Deleting inside the loop is possible because cellsOf returned its own vector of
        // pointers.
        if (positionOf(*cell) == Position(0, 0))
            delete cell;
    }
    // The column insert moves (0,1), (1,0), (1,1) to (1,1), (2,0), (2,1) and adds (0,0), (0,1);
    // the row insert then moves these five down by one and adds a row of three. The gap travels
    // with the old cells and ends up at (1,1), so eight of nine positions are filled.
    table.addColumn(0);
    table.addRow(0);
    std::set<Position> positions;
    for (TableCell* cell : cellsOf(table))
        positions.insert(positionOf(*cell));
    // The old cells (0,1), (1,0), (1,1) moved to (1,2), (2,1), (2,2); the new lines are whole.
    EXPECT_EQ(positions, (std::set<Position>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 1}, {2, 2}}));
}

TEST(TableCells, CopiesTheGridAndListsAndACellOnlyItsUserIndex)
{
    Table source({2, 3});
    source.createCells();
    source.title.setValue(QStringLiteral("Budget"), Attribute::EXPLICIT);
    Table target({4, 4});
    target.createCells();
    ASSERT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.gridSize.value(), Zephrin::SizeT<int>(2, 3));
    EXPECT_EQ(target.columnWidths.values(), source.columnWidths.values());
    EXPECT_EQ(target.rowHeights.values(), source.rowHeights.values());
    EXPECT_EQ(target.uiTitle(), QStringLiteral("Budget"));
    // Cells are children: copying leaves the target's own.
    EXPECT_EQ(cellsOf(target).size(), 16u);

    TableCell defaults;
    TableCell placed;
    placed.cellIndex.setValue(Zephrin::Vector2T<int>(3, 4), Attribute::EXPLICIT);
    placed.location = Zephrin::Vector2T<float>(5.0f, 5.0f);
    TableCell cell;
    // Copying from a cell without a user index succeeds but changes nothing, so true means that
    // the types match and not that a value was copied.
    EXPECT_TRUE(cell.copyValues(defaults));
    EXPECT_EQ(cell.cellIndex.value(), Zephrin::Vector2T<int>(-1, -1));
    EXPECT_TRUE(cell.copyValues(placed));
    EXPECT_EQ(cell.cellIndex.value(), Zephrin::Vector2T<int>(3, 4));
    // The location set on the source does not travel with the index.
    EXPECT_EQ(cell.location.value(), Zephrin::Vector2T<float>(0.0f, 0.0f));
    // A table and a cell refuse each other in both directions.
    EXPECT_FALSE(cell.copyValues(source));
    EXPECT_FALSE(target.copyValues(cell));
}

} // namespace
