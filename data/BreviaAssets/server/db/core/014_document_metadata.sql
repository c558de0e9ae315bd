-- The stored size of a document in bytes.
ALTER TABLE documents ADD COLUMN size bigint NOT NULL DEFAULT 0;
