-- The colour palettes of a canvas.
ALTER TABLE brevia_shared_canvases ADD COLUMN annotation_color_presets color[];
ALTER TABLE brevia_shared_canvases ADD COLUMN note_background_color_presets color[];
ALTER TABLE brevia_shared_canvases ADD COLUMN note_text_color_presets color[];
ALTER TABLE brevia_shared_canvases ADD COLUMN connector_color_presets color[];
