-- Password reset tokens, by their stored one-way form only.
CREATE TABLE password_reset_tokens (
  reset_token text NOT NULL,
  user_id integer NOT NULL,
  created timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC')
);
CREATE INDEX password_reset_tokens_token_idx ON password_reset_tokens (reset_token);
CREATE INDEX password_reset_tokens_user_idx ON password_reset_tokens (user_id);
