-- Node types of the code-action map.
#include include/common.inc

CREATE TABLE vantor_action_maps (
) INHERITS (nodes);

CREATE TABLE vantor_actions (
  scheme text,
  target text,
  code bigint
) INHERITS (nodes);
