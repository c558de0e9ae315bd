-- Accounts may have no e-mail address (the built-in ones have none): the table is rebuilt without
-- that rule. Built-in accounts and the All Users group are stored, and generated ids start at 1000.
CREATE TABLE users_rebuilt (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  full_name TEXT NOT NULL DEFAULT '',
  email TEXT CONSTRAINT users_email_key UNIQUE,
  password_hash TEXT,
  admin BOOLEAN NOT NULL DEFAULT 0,
  blocked BOOLEAN NOT NULL DEFAULT 0,
  need_email_confirmation BOOLEAN NOT NULL DEFAULT 0,
  approved BOOLEAN NOT NULL DEFAULT 1,
  created DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  last_login DATETIME,
  archived BOOLEAN NOT NULL DEFAULT 0,
  password_history TEXT,
  password_timestamp DATETIME
);
INSERT INTO users_rebuilt (id, full_name, email, password_hash, admin, blocked, need_email_confirmation, approved, created, last_login, archived, password_history, password_timestamp) SELECT id, full_name, email, password_hash, admin, blocked, need_email_confirmation, approved, created, last_login, archived, password_history, password_timestamp FROM users;
DROP TABLE users;
ALTER TABLE users_rebuilt RENAME TO users;
INSERT OR IGNORE INTO users (id, full_name, admin) VALUES (1, 'System', 1);
INSERT OR IGNORE INTO users (id, full_name, admin) VALUES (100, 'Guest', 0);
INSERT OR IGNORE INTO groups (id, name, description) VALUES (1, 'All Users', 'All users on this server.');
INSERT INTO sqlite_sequence (name, seq) SELECT 'groups', 0 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'groups');
UPDATE sqlite_sequence SET seq = 999 WHERE name IN ('users', 'groups') AND seq < 999;
