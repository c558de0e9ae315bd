-- The files a 3D model needs beside its own.
ALTER TABLE brevia_assets ADD COLUMN companions_source asset;
