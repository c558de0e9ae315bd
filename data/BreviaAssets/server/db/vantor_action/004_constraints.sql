-- Every row of the code-action tables belongs to a document.
ALTER TABLE vantor_action_maps ALTER COLUMN document_id SET NOT NULL;
ALTER TABLE vantor_actions ALTER COLUMN document_id SET NOT NULL;
