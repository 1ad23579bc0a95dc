ALTER TABLE profile DROP COLUMN account_password;
