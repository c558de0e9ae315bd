-- The author filter of the audit log pages, for databases whose audit table was made without its index.
CREATE INDEX IF NOT EXISTS audit_logs_user_id_idx ON audit_logs (user_id);
