-- The owner of folders and canvases.
ALTER TABLE server_index_nodes ADD COLUMN owner integer;
