-- The canvas background; background_type and background_image_size are enumerations.
CREATE TABLE brevia_canvas_backgrounds (
  background_type integer,
  background_color color,
  background_image asset,
  background_image_size integer
) INHERITS (nodes);
