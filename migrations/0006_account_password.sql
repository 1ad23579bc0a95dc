-- Account metadata only; the engine never uses it.
ALTER TABLE profile ADD COLUMN account_password TEXT;
