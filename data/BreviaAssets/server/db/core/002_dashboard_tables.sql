-- Usage figures shown by the dashboard of older versions.
CREATE TABLE dashboard_statistics (
  time timestamp NOT NULL,
  name text NOT NULL,
  value bigint
);
