-- What a shared link to a canvas allows.
ALTER TABLE canvas_documents ADD COLUMN link_permission text;
