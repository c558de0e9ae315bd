-- Node tables for tests of the node storage: a parent type and a child type inheriting from it.
CREATE TABLE test_nodes (
  label text,
  count integer,
  ratio real,
  enabled boolean,
  position vector2f,
  picture asset
) INHERITS (nodes);

CREATE TABLE test_child_nodes (
  colors color[],
  path bezier_node[]
) INHERITS (test_nodes);
