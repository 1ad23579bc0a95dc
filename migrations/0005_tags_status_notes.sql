ALTER TABLE profile ADD COLUMN notes TEXT;
ALTER TABLE profile ADD COLUMN account_login TEXT;
ALTER TABLE profile ADD COLUMN account_platform TEXT;
-- Workflow status (references status.id).
ALTER TABLE profile ADD COLUMN status_id INTEGER;

CREATE TABLE status (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL,
    version INTEGER NOT NULL DEFAULT 1,
    deleted_at INTEGER,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_status_uuid ON status (uuid);

-- Fixed uuids: every install has the same canonical rows.
INSERT INTO status (uuid, name, color, position, created_at, updated_at) VALUES
    ('00000000-0000-7000-8000-000000000001', 'New', '#64748b', 0, 0, 0),
    ('00000000-0000-7000-8000-000000000002', 'Warming', '#f59e0b', 1, 0, 0),
    ('00000000-0000-7000-8000-000000000003', 'Active', '#22c55e', 2, 0, 0),
    ('00000000-0000-7000-8000-000000000004', 'Ready', '#3b82f6', 3, 0, 0),
    ('00000000-0000-7000-8000-000000000005', 'Banned', '#ef4444', 4, 0, 0);

CREATE TABLE tag (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL,
    version INTEGER NOT NULL DEFAULT 1,
    deleted_at INTEGER,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_tag_uuid ON tag (uuid);
CREATE UNIQUE INDEX idx_tag_name ON tag (name);

CREATE TABLE profile_tag (
    profile_id INTEGER NOT NULL,
    tag_id INTEGER NOT NULL,
    PRIMARY KEY (profile_id, tag_id)
);
CREATE INDEX idx_profile_tag_tag ON profile_tag (tag_id);
