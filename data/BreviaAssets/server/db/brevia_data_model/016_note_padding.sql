-- A note's location and size include its padding of 30 on every side.
UPDATE brevia_notes SET location = ROW((location).x - 30, (location).y - 30)::location2f WHERE location IS NOT NULL;
UPDATE brevia_notes SET size = ROW((size).width + 60, (size).height + 60)::sizef WHERE size IS NOT NULL;
