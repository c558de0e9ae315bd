-- Node tables of the server index: the folder tree and its canvases. Each inherits its parent
-- type's table, so the rows of every type are also rows of "nodes".
CREATE TABLE server_index_nodes (
) INHERITS (nodes);

CREATE TABLE server_index_folders (
  folder_name text
) INHERITS (server_index_nodes);

CREATE TABLE server_indexes (
) INHERITS (server_index_folders);

CREATE TABLE canvas_documents (
  canvas_name text,
  demo_canvas boolean,
  has_main_password boolean,
  has_access_password boolean,
  size bigint,
  created bigint,
  modified bigint,
  new_resolution sizef,
  canvas_id text
) INHERITS (server_index_nodes);
