-- The dashboard figures are no longer kept.
DROP TABLE IF EXISTS dashboard_statistics;
DROP TABLE IF EXISTS dashboard_server_restarts;
