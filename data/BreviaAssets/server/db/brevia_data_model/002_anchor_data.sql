-- Anchors are named and numbered; the canvas records the numbers it has handed out.
ALTER TABLE brevia_anchors ADD COLUMN anchor_name text;
ALTER TABLE brevia_anchors ADD COLUMN anchor_id bigint;
ALTER TABLE brevia_shared_canvases ADD COLUMN anchor_ids bigint[];
