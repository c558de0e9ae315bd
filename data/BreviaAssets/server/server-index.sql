-- Node types of the server index: the folder tree of every canvas and, below the transient root,
-- the mirror of users and groups. Explicit permissions travel in "permission-overrides", which the
-- server maintains itself and which no definition declares.
#include include/common.inc

CREATE TABLE server_index_nodes (
  owner integer,
  editors_can_share boolean
) INHERITS (nodes);

CREATE TABLE server_index_folders (
  folder_name text
) INHERITS (server_index_nodes);

CREATE TABLE server_indexes (
) INHERITS (server_index_folders);

-- The passwords asked for at creation are turned into the document's passwords and never stored.
CREATE TABLE canvas_documents (
  preview asset,
  link_permission text,
  canvas_name text,
  demo_canvas boolean,
  #readonly
  has_main_password boolean,
  #readonly
  has_access_password boolean,
  #readonly
  size bigint,
  #readonly
  created bigint,
  #readonly
  modified bigint,
  #not-persistent
  initial_main_password text,
  #not-persistent
  initial_access_password text,
  new_resolution sizef,
  #readonly
  canvas_id text
) INHERITS (server_index_nodes);

#transient
CREATE TABLE user_containers (
) INHERITS (nodes);

#transient
CREATE TABLE users (
  #readonly
  full_name text,
  #readonly
  email text,
  #readonly
  is_admin boolean,
  #readonly
  is_blocked boolean,
  #readonly
  groups integer[],
  #readonly
  avatar_color color
) INHERITS (nodes);

#transient
CREATE TABLE group_containers (
) INHERITS (nodes);

#transient
CREATE TABLE groups (
  #readonly
  group_name text,
  #readonly
  description text
) INHERITS (nodes);
