-- The camera and the backdrop a 3D model is shown with.
ALTER TABLE brevia_assets ADD COLUMN camera_fov real;
ALTER TABLE brevia_assets ADD COLUMN backdrop_color color;
