-- The background's grid and its animated effect.
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN grid_visible boolean;
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN grid_color color;
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN effect01_color1 color;
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN effect01_color2 color;
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN effect01_speed real;
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN effect01_scale real;
