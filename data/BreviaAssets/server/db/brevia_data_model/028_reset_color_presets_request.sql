-- A client's request to put the canvas's palettes back to the defaults.
ALTER TABLE brevia_shared_canvases ADD COLUMN reset_color_presets_request integer;
