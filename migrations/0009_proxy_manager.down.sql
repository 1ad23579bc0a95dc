ALTER TABLE profile ADD COLUMN proxy_scheme TEXT NOT NULL DEFAULT 'http';
ALTER TABLE profile ADD COLUMN proxy_host TEXT;
ALTER TABLE profile ADD COLUMN proxy_port INTEGER;
ALTER TABLE profile ADD COLUMN proxy_username TEXT;
ALTER TABLE profile ADD COLUMN proxy_password TEXT;
UPDATE profile SET
    proxy_scheme = IFNULL((SELECT scheme FROM proxy WHERE proxy.id = profile.proxy_id), 'http'),
    proxy_host = (SELECT host FROM proxy WHERE proxy.id = profile.proxy_id),
    proxy_port = (SELECT port FROM proxy WHERE proxy.id = profile.proxy_id),
    proxy_username = (SELECT username FROM proxy WHERE proxy.id = profile.proxy_id),
    proxy_password = (SELECT password FROM proxy WHERE proxy.id = profile.proxy_id)
WHERE proxy_id IS NOT NULL;
DROP INDEX IF EXISTS idx_profile_proxy;
ALTER TABLE profile DROP COLUMN proxy_id;
DROP TABLE proxy;
