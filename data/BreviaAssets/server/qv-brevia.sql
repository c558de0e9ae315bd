-- Node types of a canvas document.
#include include/common.inc
#include include/folder-elements.inc

CREATE TABLE brevia_shared_canvases (
  anchor_ids bigint[],
  annotation_color_presets color[],
  note_background_color_presets color[],
  note_text_color_presets color[],
  connector_color_presets color[],
  reset_color_presets_request integer
) INHERITS (canvas_items);

CREATE TABLE brevia_anchors (
  anchor_name text,
  anchor_id bigint
) INHERITS (canvas_items);

CREATE TABLE brevia_bookmarks (
  url text,
  title text,
  order real
) INHERITS (nodes);

CREATE TABLE brevia_bookmark_containers (
) INHERITS (nodes);

CREATE TABLE brevia_rdp_connections (
  connection_name text,
  host_site text,
  content_id text,
  title text
) INHERITS (canvas_items);

CREATE TABLE brevia_video_ip_streams (
  host_site text,
  source text,
  floating_host_view text,
  title text
) INHERITS (canvas_items);

CREATE TABLE brevia_video_screen_share_streams (
  remote_touch_enabled boolean
) INHERITS (brevia_video_ip_streams);

CREATE TABLE brevia_video_aux_pc_streams (
  remote_touch_enabled boolean
) INHERITS (brevia_video_ip_streams);

CREATE TABLE brevia_video_output_anchors (
  title text
) INHERITS (canvas_items);

CREATE TABLE brevia_video_output_maps (
) INHERITS (nodes);

CREATE TABLE brevia_video_output_sinks (
  source text,
  output_name text,
  show_menus boolean
) INHERITS (nodes);

CREATE TABLE brevia_presentation_containers (
) INHERITS (nodes);

CREATE TABLE brevia_presentations (
  presentation_name text
) INHERITS (nodes);

-- transition_type is an enumeration.
CREATE TABLE brevia_presentation_slides (
  content_id text,
  transition_type integer,
  video_autoplay boolean,
  focus boolean,
  allow_touch boolean,
  temporary_annotation boolean,
  order real
) INHERITS (nodes);

-- background_type and background_image_size are enumerations, background_video_anchor a time stamp.
CREATE TABLE brevia_canvas_backgrounds (
  background_type integer,
  background_color color,
  background_image asset,
  background_image_size integer,
  background_video asset,
  background_video_anchor bigint,
  grid_visible boolean,
  grid_color color,
  effect01_color1 color,
  effect01_color2 color,
  effect01_speed real,
  effect01_scale real
) INHERITS (nodes);

-- connector_type, src_tip and dst_tip are enumerations.
CREATE TABLE brevia_connectors (
  connector_type integer,
  src text,
  src_rel_location location2f,
  src_auto_location boolean,
  src_tip integer,
  dst text,
  dst_rel_location location2f,
  dst_auto_location boolean,
  dst_tip integer,
  line_color color,
  line_width real
) INHERITS (nodes);

CREATE TABLE brevia_connector_containers (
) INHERITS (nodes);

-- Per-client elements below the transient root: connected clients, their views, pointer
-- interactions and the canvas's leader.
#transient
CREATE TABLE brevia_connections (
  user_name text,
  installation_name text,
  user_id integer
) INHERITS (nodes);

#transient
CREATE TABLE brevia_views (
  followed_view_name text,
  workspace_name text,
  presenting text
) INHERITS (canvas_items);

#transient
CREATE TABLE brevia_interactions (
  location location2f,
  interaction_type integer,
  interaction_color color,
  interaction_text_color color
) INHERITS (nodes);

-- leader_start_time is a time stamp.
#transient
CREATE TABLE brevia_leaderships (
  leader_view_name text,
  leader_mode integer,
  leader_start_time bigint
) INHERITS (nodes);
