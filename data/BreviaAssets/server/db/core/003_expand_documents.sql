-- When a document was created and last changed.
ALTER TABLE documents ADD COLUMN created timestamp;
ALTER TABLE documents ADD COLUMN modified timestamp;
