-- Cache: comma-joined navigator languages resolved at launch (e.g. "uk-UA,uk,en-US,en"); not user-edited.
ALTER TABLE profile ADD COLUMN languages TEXT;
