-- Bookmarks of a canvas.
CREATE TABLE brevia_bookmark_containers (
) INHERITS (nodes);

CREATE TABLE brevia_bookmarks (
  url text,
  title text,
  "order" real
) INHERITS (nodes);
