-- Node types of a client's state: its workspaces, video inputs and video outputs.
#include include/common.inc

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

CREATE TABLE client_state_video_maps (
) INHERITS (nodes);

CREATE TABLE client_state_video_output_sinks (
  source text,
  output_name text,
  index integer,
  suspended boolean
) INHERITS (nodes);

CREATE TABLE client_state_video_input_maps (
) INHERITS (nodes);

CREATE TABLE client_state_video_inputs (
  source text,
  name text,
  resolution sizei
) INHERITS (nodes);
