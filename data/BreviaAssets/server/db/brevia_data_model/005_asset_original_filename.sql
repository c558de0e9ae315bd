-- The file name an asset was uploaded with.
ALTER TABLE brevia_assets ADD COLUMN original_filename text;
