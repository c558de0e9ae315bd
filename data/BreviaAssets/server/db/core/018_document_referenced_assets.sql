-- Asset hashes that documents reference besides their node columns; one row per pair.
CREATE TABLE document_referenced_assets (
  document_id text NOT NULL,
  asset_hash text NOT NULL,
  CONSTRAINT document_referenced_assets_pair UNIQUE (document_id, asset_hash)
);
