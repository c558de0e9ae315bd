-- How a 3D model is turned.
ALTER TABLE brevia_assets ADD COLUMN model_yaw real;
ALTER TABLE brevia_assets ADD COLUMN model_pitch real;
