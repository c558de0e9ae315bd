-- A note's text colour, and whether it follows the background.
ALTER TABLE brevia_notes ADD COLUMN text_color color;
ALTER TABLE brevia_notes ADD COLUMN auto_text_color boolean;
