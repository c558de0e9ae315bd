-- The main (administration) password of a document, beside its access password.
ALTER TABLE document_passwords ADD COLUMN main_password_salt text DEFAULT '';
ALTER TABLE document_passwords ADD COLUMN main_password_hash text DEFAULT '';
