-- Manual display order, lower first. Not a user edit: it never bumps version.
ALTER TABLE profile ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
-- The initial order is newest first.
UPDATE profile SET position = (SELECT COUNT(*) FROM profile AS newer WHERE newer.id > profile.id);
