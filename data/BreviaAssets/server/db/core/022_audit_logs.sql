-- One row per account, token, permission and resource action; pages are cut by id, newest first.
CREATE TABLE audit_logs (
  id serial PRIMARY KEY,
  created timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'),
  target_type text NOT NULL,
  target_id text,
  ip_address text,
  user_id integer,
  action text NOT NULL,
  details text NOT NULL
);
CREATE INDEX audit_logs_created_idx ON audit_logs (created);
-- The author filter of the audit log pages.
CREATE INDEX audit_logs_user_id_idx ON audit_logs (user_id);
