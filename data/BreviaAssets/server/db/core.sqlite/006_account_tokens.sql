-- E-mail confirmation tokens and access tokens, by their stored one-way form only. Times are UTC
-- texts in the form the driver binds ("2026-01-02T03:04:05.678Z"), so that they compare as texts.
CREATE TABLE email_confirm_tokens (
  confirm_token TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  email TEXT NOT NULL,
  created DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX email_confirm_tokens_token_idx ON email_confirm_tokens (confirm_token);
CREATE INDEX email_confirm_tokens_user_idx ON email_confirm_tokens (user_id);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  description TEXT,
  user_id INTEGER NOT NULL,
  created DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  valid_until DATETIME,
  max_age INTEGER
);
CREATE INDEX access_tokens_user_idx ON access_tokens (user_id);
