ALTER TABLE proxy DROP COLUMN last_check_at;
ALTER TABLE proxy DROP COLUMN last_check_result;
