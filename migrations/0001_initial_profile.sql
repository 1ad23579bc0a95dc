-- Design rules of the schema:
-- * times are UNIX seconds stored as INTEGER;
-- * ids are INTEGER PRIMARY KEY AUTOINCREMENT, never reused;
-- * user tables carry uuid (UUIDv7), version (edit counter) and deleted_at (tombstone kept for sync);
-- * references between tables are plain INTEGER columns: deletes clean up their dependants in code.
-- A database made before migrations existed already has this table and keeps it.
CREATE TABLE IF NOT EXISTS profile (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    fingerprint_seed INTEGER NOT NULL,
    proxy_scheme TEXT NOT NULL DEFAULT 'http',
    proxy_host TEXT,
    proxy_port INTEGER,
    proxy_username TEXT,
    proxy_password TEXT,
    timezone TEXT,
    locale TEXT,
    window_w INTEGER NOT NULL DEFAULT 1280,
    window_h INTEGER NOT NULL DEFAULT 800,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
