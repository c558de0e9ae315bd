-- Documents and the base table of every node table, with the value types of node columns.
CREATE TABLE documents (
  id text PRIMARY KEY,
  name text,
  type text,
  version integer,
  state text,
  root_node_id text
);

CREATE TABLE nodes (
  id text,
  name text,
  type text,
  document_id text,
  host_node_id text
);

CREATE TABLE document_passwords (
  document_id text PRIMARY KEY,
  access_password_salt text DEFAULT '',
  access_password_hash text DEFAULT ''
);

CREATE TABLE document_password_changes (
  document_id text,
  password_type text,
  change_type text,
  time timestamp
);

-- Asset references are hashes in lower-case hexadecimal.
CREATE DOMAIN asset AS text;

CREATE TYPE color AS (r real, g real, b real, a real);
CREATE TYPE location2f AS (x real, y real);
CREATE TYPE sizef AS (width real, height real);
CREATE TYPE vector2f AS (x real, y real);
CREATE TYPE vector2i AS (x integer, y integer);
CREATE TYPE bezier_node AS (
  in_x real, in_y real, in_z real,
  point_x real, point_y real, point_z real,
  out_x real, out_y real, out_z real
);
