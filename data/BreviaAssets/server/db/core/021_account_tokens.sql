-- E-mail confirmation tokens and access tokens, by their stored one-way form only.
CREATE TABLE email_confirm_tokens (
  confirm_token text NOT NULL,
  user_id integer NOT NULL,
  email text NOT NULL,
  created timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC')
);
CREATE INDEX email_confirm_tokens_token_idx ON email_confirm_tokens (confirm_token);
CREATE INDEX email_confirm_tokens_user_idx ON email_confirm_tokens (user_id);

CREATE TABLE access_tokens (
  token_hash text PRIMARY KEY,
  description text,
  user_id integer NOT NULL,
  created timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'),
  valid_until timestamp,
  max_age integer
);
CREATE INDEX access_tokens_user_idx ON access_tokens (user_id);
