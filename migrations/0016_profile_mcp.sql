-- The profile's access token for the agent integration, and its own agent switch.
ALTER TABLE profile ADD COLUMN account_token TEXT;
ALTER TABLE profile ADD COLUMN mcp_enabled INTEGER NOT NULL DEFAULT 0;
