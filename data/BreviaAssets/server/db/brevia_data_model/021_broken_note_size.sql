-- Notes stored without a size get the size they were shown with.
UPDATE brevia_notes SET size = ROW(360, 360)::sizef WHERE size IS NULL;
