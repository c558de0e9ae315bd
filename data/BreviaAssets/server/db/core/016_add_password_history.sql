-- Earlier password hashes of each user, newest last.
ALTER TABLE users ADD COLUMN password_history text[];
