-- Connectors between canvas items; connector_type, src_tip and dst_tip are enumerations.
CREATE TABLE brevia_connector_containers (
) INHERITS (nodes);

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
