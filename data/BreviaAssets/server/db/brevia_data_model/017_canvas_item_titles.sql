-- Canvas items carry a title of their own.
ALTER TABLE brevia_notes ADD COLUMN title text;
ALTER TABLE brevia_assets ADD COLUMN title text;
ALTER TABLE brevia_tables ADD COLUMN title text;
ALTER TABLE brevia_rdp_connections ADD COLUMN title text;
ALTER TABLE brevia_video_ip_streams ADD COLUMN title text;
ALTER TABLE brevia_video_output_anchors ADD COLUMN title text;
