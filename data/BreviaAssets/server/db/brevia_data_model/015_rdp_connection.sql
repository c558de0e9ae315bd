-- Remote desktop connections on a canvas.
CREATE TABLE brevia_rdp_connections (
  connection_name text,
  host_site text,
  content_id text
) INHERITS (canvas_items);
