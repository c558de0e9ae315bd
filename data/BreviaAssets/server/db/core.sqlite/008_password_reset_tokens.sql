-- Password reset tokens, by their stored one-way form only; created is the UTC insertion time in
-- the text form the driver binds, so that it compares with bound times as text.
CREATE TABLE password_reset_tokens (
  reset_token TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  created DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX password_reset_tokens_token_idx ON password_reset_tokens (reset_token);
CREATE INDEX password_reset_tokens_user_idx ON password_reset_tokens (user_id);
