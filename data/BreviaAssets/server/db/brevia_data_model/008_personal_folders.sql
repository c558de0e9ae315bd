-- A user's personal folder of canvas content.
CREATE TABLE brevia_personal_folders (
  user_email text,
  user_first_name text,
  user_last_name text,
  user_vantor_code bigint
) INHERITS (brevia_folders);
