-- Server starts shown by the dashboard of older versions.
CREATE TABLE dashboard_server_restarts (
  time timestamp NOT NULL
);
