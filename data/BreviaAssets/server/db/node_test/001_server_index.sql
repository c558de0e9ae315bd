-- Node tables of a small folder tree for tests, named apart from the server index's own tables.
CREATE TABLE test_indexes (
) INHERITS (nodes);

CREATE TABLE folders (
  folder_name text
) INHERITS (nodes);

CREATE TABLE test_canvas_documents (
  canvas_id text,
  canvas_name text
) INHERITS (nodes);
