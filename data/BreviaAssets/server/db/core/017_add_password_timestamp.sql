-- When the user's password was last set.
ALTER TABLE users ADD COLUMN password_timestamp timestamp;
