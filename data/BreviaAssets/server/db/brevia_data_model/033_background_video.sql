-- A video as the canvas background; background_video_anchor is a time stamp.
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN background_video asset;
ALTER TABLE brevia_canvas_backgrounds ADD COLUMN background_video_anchor bigint;
