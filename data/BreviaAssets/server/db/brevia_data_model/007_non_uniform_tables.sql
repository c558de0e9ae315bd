-- Each column and row of a table has its own share of the table's size; existing tables get equal
-- shares. A table without a grid size has one column and one row.
ALTER TABLE brevia_tables ADD COLUMN column_widths real[];
ALTER TABLE brevia_tables ADD COLUMN row_heights real[];
UPDATE brevia_tables SET column_widths = array_fill((1.0 / GREATEST(COALESCE((grid_size).width, 1), 1))::real, ARRAY[GREATEST(COALESCE((grid_size).width, 1), 0)]), row_heights = array_fill((1.0 / GREATEST(COALESCE((grid_size).height, 1), 1))::real, ARRAY[GREATEST(COALESCE((grid_size).height, 1), 0)]);
