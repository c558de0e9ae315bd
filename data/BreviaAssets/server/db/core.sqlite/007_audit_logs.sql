-- One row per account, token, permission and resource action; pages are cut by id, newest first.
CREATE TABLE audit_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  target_type TEXT NOT NULL,
  target_id TEXT,
  ip_address TEXT,
  user_id INTEGER,
  action TEXT NOT NULL,
  details TEXT NOT NULL
);
CREATE INDEX audit_logs_created_idx ON audit_logs (created);
-- The author filter of the audit log pages.
CREATE INDEX audit_logs_user_id_idx ON audit_logs (user_id);
