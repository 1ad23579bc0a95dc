ALTER TABLE profile DROP COLUMN user_agent;
