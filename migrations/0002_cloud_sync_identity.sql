-- Existing rows get their uuid when the store is next opened.
ALTER TABLE profile ADD COLUMN uuid TEXT;
ALTER TABLE profile ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE profile ADD COLUMN deleted_at INTEGER;
CREATE UNIQUE INDEX IF NOT EXISTS idx_profile_uuid ON profile (uuid);
