-- An action is stored before its code is set, so the code may be missing for a while.
ALTER TABLE vantor_actions ALTER COLUMN code DROP NOT NULL;
