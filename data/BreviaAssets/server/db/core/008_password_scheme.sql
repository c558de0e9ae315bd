-- The hashing scheme of each document password.
ALTER TABLE document_passwords ADD COLUMN main_password_scheme text DEFAULT '';
ALTER TABLE document_passwords ADD COLUMN access_password_scheme text DEFAULT '';
