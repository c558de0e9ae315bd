-- Whether a shared screen accepts touches from the canvas.
ALTER TABLE brevia_video_screen_share_streams ADD COLUMN remote_touch_enabled boolean;
ALTER TABLE brevia_video_aux_pc_streams ADD COLUMN remote_touch_enabled boolean;
