-- A table's location and size no longer include its border of 15 on every side; the location moves
-- by the border times the table's scale.
UPDATE brevia_tables SET location = ROW((location).x + COALESCE(scale, 1) * 15, (location).y + COALESCE(scale, 1) * 15)::location2f WHERE location IS NOT NULL;
UPDATE brevia_tables SET size = ROW((size).width - 30, (size).height - 30)::sizef WHERE size IS NOT NULL;
