-- Cache of the last check (JSON text) and its time; NULL until the first check. Not a user edit.
ALTER TABLE proxy ADD COLUMN last_check_result TEXT;
ALTER TABLE proxy ADD COLUMN last_check_at INTEGER;
