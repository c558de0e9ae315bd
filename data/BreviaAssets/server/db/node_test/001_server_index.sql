-- Node tables of a small server index for tests.
CREATE TABLE server_indexes (
) INHERITS (nodes);

CREATE TABLE folders (
  folder_name text
) INHERITS (nodes);

CREATE TABLE canvas_documents (
  canvas_id text,
  canvas_name text
) INHERITS (nodes);
