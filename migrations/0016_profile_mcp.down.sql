ALTER TABLE profile DROP COLUMN mcp_enabled;
ALTER TABLE profile DROP COLUMN account_token;
