ALTER TABLE proxy DROP COLUMN rotate_url;
