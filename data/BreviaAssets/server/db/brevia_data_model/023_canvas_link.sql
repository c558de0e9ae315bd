-- Links from a canvas to another canvas.
CREATE TABLE brevia_canvas_links (
  title text
) INHERITS (canvas_items);
