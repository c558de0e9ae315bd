-- Accounts may have no e-mail address (the built-in ones have none); built-in accounts and the
-- All Users group are stored, and generated ids start at 1000, above the reserved range.
ALTER TABLE users ALTER COLUMN email DROP NOT NULL;
INSERT INTO users (id, full_name, admin) VALUES (1, 'System', true) ON CONFLICT (id) DO NOTHING;
INSERT INTO users (id, full_name, admin) VALUES (100, 'Guest', false) ON CONFLICT (id) DO NOTHING;
INSERT INTO groups (id, name, description) VALUES (1, 'All Users', 'All users on this server.') ON CONFLICT (id) DO NOTHING;
SELECT setval('users_id_seq', GREATEST(999, (SELECT MAX(id) FROM users)));
SELECT setval('groups_id_seq', GREATEST(999, (SELECT MAX(id) FROM groups)));
