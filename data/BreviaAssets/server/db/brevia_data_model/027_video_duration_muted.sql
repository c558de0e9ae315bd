-- A video's length and whether it plays without sound.
ALTER TABLE brevia_video_assets ADD COLUMN muted boolean;
ALTER TABLE brevia_video_assets ADD COLUMN duration real;
