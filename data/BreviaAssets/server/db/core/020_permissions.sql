-- Explicit permission levels of users and groups on server-index nodes. A group's memberships and
-- permissions go with the group, so that a later group never inherits them.
DELETE FROM group_users WHERE group_id NOT IN (SELECT id FROM groups);
ALTER TABLE group_users ADD CONSTRAINT group_users_group_id_fkey FOREIGN KEY (group_id) REFERENCES groups (id) ON DELETE CASCADE;

CREATE TABLE user_permissions (
  user_id integer NOT NULL,
  server_index_node_id text NOT NULL,
  permission text NOT NULL,
  PRIMARY KEY (user_id, server_index_node_id)
);

CREATE TABLE group_permissions (
  group_id integer NOT NULL REFERENCES groups (id) ON DELETE CASCADE,
  server_index_node_id text NOT NULL,
  permission text NOT NULL,
  PRIMARY KEY (group_id, server_index_node_id)
);
CREATE INDEX user_permissions_node_idx ON user_permissions (server_index_node_id);
CREATE INDEX group_permissions_node_idx ON group_permissions (server_index_node_id);
