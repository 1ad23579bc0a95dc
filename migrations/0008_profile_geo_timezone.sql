-- Cache: IANA timezone resolved at launch from the exit IP, used when timezone is not set; not user-edited.
ALTER TABLE profile ADD COLUMN geo_timezone TEXT;
