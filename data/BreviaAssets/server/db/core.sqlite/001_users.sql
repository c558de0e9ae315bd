-- Accounts, groups and memberships of the JSON storage mode. Ids below 1000 belong to built-in
-- accounts and groups.
CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  full_name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL CONSTRAINT users_email_key UNIQUE,
  password_hash TEXT,
  admin BOOLEAN NOT NULL DEFAULT 0,
  blocked BOOLEAN NOT NULL DEFAULT 0,
  need_email_confirmation BOOLEAN NOT NULL DEFAULT 0,
  approved BOOLEAN NOT NULL DEFAULT 1,
  created DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_login DATETIME,
  archived BOOLEAN NOT NULL DEFAULT 0
);

CREATE TABLE groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL CONSTRAINT groups_name_key UNIQUE,
  description TEXT NOT NULL DEFAULT ''
);

CREATE TABLE group_users (
  group_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  PRIMARY KEY (group_id, user_id)
);
