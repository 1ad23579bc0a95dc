-- User-assigned ISO 3166-1 alpha-2 code: metadata only, not part of the connection tuple.
ALTER TABLE proxy ADD COLUMN country TEXT;
