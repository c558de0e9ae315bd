-- Presentations of a canvas and their slides; transition_type is an enumeration.
CREATE TABLE brevia_presentation_containers (
) INHERITS (nodes);

CREATE TABLE brevia_presentations (
  presentation_name text
) INHERITS (nodes);

CREATE TABLE brevia_presentation_slides (
  content_id text,
  transition_type integer,
  video_autoplay boolean,
  focus boolean,
  allow_touch boolean,
  temporary_annotation boolean,
  "order" real
) INHERITS (nodes);
