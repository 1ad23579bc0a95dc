DROP INDEX IF EXISTS idx_profile_uuid;
ALTER TABLE profile DROP COLUMN deleted_at;
ALTER TABLE profile DROP COLUMN version;
ALTER TABLE profile DROP COLUMN uuid;
