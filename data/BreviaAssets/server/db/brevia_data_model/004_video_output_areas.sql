-- Areas of a canvas shown on video outputs, and a client's video inputs and outputs.
CREATE TABLE brevia_video_output_anchors (
) INHERITS (canvas_items);

CREATE TABLE brevia_video_output_maps (
) INHERITS (nodes);

CREATE TABLE brevia_video_output_sinks (
  source text,
  output_name text,
  show_menus boolean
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
