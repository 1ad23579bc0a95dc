DROP TABLE profile_tag;
DROP TABLE tag;
DROP TABLE status;
ALTER TABLE profile DROP COLUMN status_id;
ALTER TABLE profile DROP COLUMN account_platform;
ALTER TABLE profile DROP COLUMN account_login;
ALTER TABLE profile DROP COLUMN notes;
