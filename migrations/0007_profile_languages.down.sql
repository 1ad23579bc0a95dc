ALTER TABLE profile DROP COLUMN languages;
