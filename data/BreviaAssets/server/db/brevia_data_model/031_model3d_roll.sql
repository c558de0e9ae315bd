-- The roll of a 3D model.
ALTER TABLE brevia_assets ADD COLUMN model_roll real;
