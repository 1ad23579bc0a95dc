ALTER TABLE profile DROP COLUMN geo_timezone;
