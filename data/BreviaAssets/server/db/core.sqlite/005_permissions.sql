-- Explicit permission levels of users and groups on server-index nodes. A group's memberships and
-- permissions go with the group, so that a later group never inherits them.
CREATE TABLE user_permissions (
  user_id INTEGER NOT NULL,
  server_index_node_id TEXT NOT NULL,
  permission TEXT NOT NULL,
  PRIMARY KEY (user_id, server_index_node_id)
);
CREATE TABLE group_permissions (
  group_id INTEGER NOT NULL,
  server_index_node_id TEXT NOT NULL,
  permission TEXT NOT NULL,
  PRIMARY KEY (group_id, server_index_node_id)
);
CREATE INDEX user_permissions_node_idx ON user_permissions (server_index_node_id);
CREATE INDEX group_permissions_node_idx ON group_permissions (server_index_node_id);
DELETE FROM group_users WHERE group_id NOT IN (SELECT id FROM groups);
CREATE TRIGGER groups_delete_cascade AFTER DELETE ON groups BEGIN DELETE FROM group_users WHERE group_id = OLD.id; DELETE FROM group_permissions WHERE group_id = OLD.id; END;
