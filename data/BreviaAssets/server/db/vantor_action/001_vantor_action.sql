-- Node tables of the code-action map: the map and one row per code action.
CREATE TABLE vantor_action_maps (
) INHERITS (nodes);

CREATE TABLE vantor_actions (
  scheme text,
  target text,
  code bigint
) INHERITS (nodes);
