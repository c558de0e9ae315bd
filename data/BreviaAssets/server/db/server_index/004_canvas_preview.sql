-- The preview image of a canvas.
ALTER TABLE canvas_documents ADD COLUMN preview asset;
