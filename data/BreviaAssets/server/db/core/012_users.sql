-- Accounts, groups and memberships. Ids below 1000 belong to built-in accounts and groups.
CREATE TABLE users (
  id serial PRIMARY KEY,
  full_name text NOT NULL DEFAULT '',
  email text NOT NULL,
  password_hash text,
  admin boolean NOT NULL DEFAULT false,
  blocked boolean NOT NULL DEFAULT false,
  need_email_confirmation boolean NOT NULL DEFAULT false,
  approved boolean NOT NULL DEFAULT true,
  created timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'),
  last_login timestamp,
  archived boolean NOT NULL DEFAULT false,
  CONSTRAINT users_email_key UNIQUE (email)
);

CREATE TABLE groups (
  id serial PRIMARY KEY,
  name text NOT NULL,
  description text NOT NULL DEFAULT '',
  CONSTRAINT groups_name_key UNIQUE (name)
);

CREATE TABLE group_users (
  group_id integer NOT NULL,
  user_id integer NOT NULL,
  PRIMARY KEY (group_id, user_id)
);
