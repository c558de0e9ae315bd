-- Every document has a name, a type and a state.
UPDATE documents SET name = '' WHERE name IS NULL;
ALTER TABLE documents ALTER COLUMN name SET NOT NULL;
ALTER TABLE documents ALTER COLUMN type SET NOT NULL;
ALTER TABLE documents ALTER COLUMN state SET NOT NULL;
