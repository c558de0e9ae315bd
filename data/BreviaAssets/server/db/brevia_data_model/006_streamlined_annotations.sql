-- Annotations no longer sit in containers: each stroke moves to its container's parent, the
-- containers go, and so do the stroke attributes that are no longer kept.
UPDATE brevia_annotations SET host_node_id = c.host_node_id FROM brevia_annotation_containers c WHERE brevia_annotations.host_node_id = c.id;
DROP TABLE brevia_annotation_containers;
ALTER TABLE brevia_annotations DROP COLUMN finished;
ALTER TABLE brevia_annotations DROP COLUMN line_depth;
ALTER TABLE brevia_annotations DROP COLUMN line_points_minimum_distance;
