-- Look-ups by document of the tables that the document store deletes from.
CREATE INDEX document_password_changes_document_id_idx ON document_password_changes (document_id);
CREATE INDEX document_auxiliary_assets_document_id_idx ON document_auxiliary_assets (document_id);
CREATE INDEX nodes_document_id_idx ON nodes (document_id);
CREATE INDEX nodes_host_node_id_idx ON nodes (host_node_id);
