-- Node types of a personal folder: a folder of uploaded canvas elements.
#include include/common.inc
#include include/folder-elements.inc

CREATE TABLE brevia_personal_folders (
  user_email text,
  user_first_name text,
  user_last_name text,
  user_vantor_code bigint
) INHERITS (brevia_folders);
