ALTER TABLE profile DROP COLUMN position;
