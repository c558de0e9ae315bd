-- The title a browser widget shows.
ALTER TABLE brevia_browsers ADD COLUMN title text;
