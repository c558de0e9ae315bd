-- Further assets of documents, such as previews, by role.
CREATE TABLE document_auxiliary_assets (
  document_id text NOT NULL,
  asset_hash text NOT NULL,
  role text NOT NULL
);
