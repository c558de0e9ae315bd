-- Every code action has a code; actions stored without one had the default code 0.
UPDATE vantor_actions SET code = 0 WHERE code IS NULL;
ALTER TABLE vantor_actions ALTER COLUMN code SET NOT NULL;
