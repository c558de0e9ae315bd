-- Node tables of canvases and of client states. Each node type has the table of its plural name,
-- inheriting from the table of its base type, so that a statement on "nodes" reaches every row.
CREATE TABLE canvas_locations (
  location location2f,
  depth real
) INHERITS (nodes);

CREATE TABLE canvas_items (
  size sizef,
  scale real,
  pinned boolean
) INHERITS (canvas_locations);

CREATE TABLE brevia_shared_canvases (
) INHERITS (canvas_items);

CREATE TABLE brevia_notes (
  text text,
  background_color color
) INHERITS (canvas_items);

-- Strokes are lists of 2D points inside annotation containers.
CREATE TABLE brevia_annotation_containers (
) INHERITS (nodes);

CREATE TABLE brevia_annotations (
  annotation_page integer,
  line_width real,
  line_color color,
  points location2f[],
  finished boolean,
  line_depth real,
  line_points_minimum_distance real
) INHERITS (canvas_locations);

CREATE TABLE brevia_anchors (
) INHERITS (canvas_items);

CREATE TABLE brevia_folders (
  folder_name text,
  "order" real
) INHERITS (nodes);

CREATE TABLE brevia_folder_items (
  folder_item_name text,
  "order" real,
  preview asset
) INHERITS (nodes);

CREATE TABLE brevia_browsers (
  source text,
  transparent_mode boolean,
  main_frame_scroll_offset vector2f
) INHERITS (canvas_items);

CREATE TABLE brevia_assets (
  source asset
) INHERITS (canvas_items);

CREATE TABLE brevia_image_assets (
) INHERITS (brevia_assets);

CREATE TABLE brevia_pdf_assets (
  index real
) INHERITS (brevia_assets);

-- seek_timestamp is a time stamp, playback_state an enumeration.
CREATE TABLE brevia_video_assets (
  seek_position real,
  seek_timestamp bigint,
  playback_state integer
) INHERITS (brevia_assets);

CREATE TABLE brevia_video_ip_streams (
  host_site text,
  source text,
  floating_host_view text
) INHERITS (canvas_items);

CREATE TABLE brevia_video_screen_share_streams (
) INHERITS (brevia_video_ip_streams);

CREATE TABLE brevia_video_aux_pc_streams (
) INHERITS (brevia_video_ip_streams);

-- A client's state: its workspaces, each showing one canvas.
CREATE TABLE brevia_client_states (
) INHERITS (nodes);

CREATE TABLE brevia_workspaces (
  size sizef,
  location location2f,
  canvas_id text,
  canvas_size sizef,
  workspace_state text,
  workspace_index integer,
  user_email text,
  server_id text,
  pinned boolean,
  workspace_name text,
  view_location location2f,
  view_scale real,
  info_panel_visible boolean,
  owner integer,
  command text
) INHERITS (nodes);
