-- The proxy library: many profiles may share one row; editing it affects all of them.
CREATE TABLE proxy (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL,
    version INTEGER NOT NULL DEFAULT 1,
    deleted_at INTEGER,
    name TEXT NOT NULL,
    scheme TEXT NOT NULL DEFAULT 'http',
    host TEXT NOT NULL,
    port INTEGER NOT NULL,
    username TEXT,
    password TEXT,
    position INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_proxy_uuid ON proxy (uuid);
-- One row per connection; a missing credential counts as the empty text.
CREATE UNIQUE INDEX idx_proxy_conn ON proxy (scheme, host, port, IFNULL(username, ''), IFNULL(password, ''));

ALTER TABLE profile ADD COLUMN proxy_id INTEGER;
CREATE INDEX idx_profile_proxy ON profile (proxy_id);

-- The 'backfill-' uuids are placeholders, replaced by UUIDv7 texts when the store is next opened.
INSERT INTO proxy (uuid, name, scheme, host, port, username, password, position, created_at, updated_at)
SELECT 'backfill-' || lower(hex(randomblob(16))), host || ':' || port, scheme, host, port, username, password, 0,
       CAST(strftime('%s', 'now') AS INTEGER), CAST(strftime('%s', 'now') AS INTEGER)
FROM (
    SELECT DISTINCT
        CASE WHEN proxy_scheme = '' THEN 'http' ELSE proxy_scheme END AS scheme,
        proxy_host AS host,
        proxy_port AS port,
        NULLIF(trim(proxy_username), '') AS username,
        NULLIF(trim(proxy_password), '') AS password
    FROM profile
    WHERE proxy_host IS NOT NULL AND trim(proxy_host) != '' AND proxy_port IS NOT NULL
);

UPDATE profile SET proxy_id = (
    SELECT proxy.id FROM proxy
    WHERE proxy.scheme = CASE WHEN profile.proxy_scheme = '' THEN 'http' ELSE profile.proxy_scheme END
      AND proxy.host = profile.proxy_host
      AND proxy.port = profile.proxy_port
      AND IFNULL(proxy.username, '') = IFNULL(NULLIF(trim(profile.proxy_username), ''), '')
      AND IFNULL(proxy.password, '') = IFNULL(NULLIF(trim(profile.proxy_password), ''), '')
)
WHERE proxy_host IS NOT NULL AND trim(proxy_host) != '' AND proxy_port IS NOT NULL;

ALTER TABLE profile DROP COLUMN proxy_scheme;
ALTER TABLE profile DROP COLUMN proxy_host;
ALTER TABLE profile DROP COLUMN proxy_port;
ALTER TABLE profile DROP COLUMN proxy_username;
ALTER TABLE profile DROP COLUMN proxy_password;
