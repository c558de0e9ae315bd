-- An anchor's location names its top-left corner instead of its centre. Anchors stored without a
-- scale or a size count as scale 1 and size -1 x -1, as in stored JSON canvases.
UPDATE brevia_anchors SET location = ROW((location).x - COALESCE(scale, 1) * COALESCE((size).width, -1) * 0.5, (location).y - COALESCE(scale, 1) * COALESCE((size).height, -1) * 0.5)::location2f WHERE location IS NOT NULL;
