-- Install-level singletons: not user records, so no uuid, version or deleted_at.
CREATE TABLE app_config (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
