-- Whether the editors of a folder or canvas may share it; a row without a value lets them.
ALTER TABLE server_index_nodes ADD COLUMN editors_can_share boolean;
