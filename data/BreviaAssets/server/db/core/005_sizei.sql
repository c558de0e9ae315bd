-- Integer sizes for node columns.
CREATE TYPE sizei AS (width integer, height integer);
