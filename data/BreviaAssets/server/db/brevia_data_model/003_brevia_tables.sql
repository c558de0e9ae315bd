-- Table widgets and their cells.
CREATE TABLE brevia_tables (
  grid_size sizei
) INHERITS (canvas_items);

CREATE TABLE brevia_table_cells (
  cell_index vector2i
) INHERITS (canvas_items);
