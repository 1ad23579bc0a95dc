-- Optional provider URL whose plain GET switches the exit IP.
ALTER TABLE proxy ADD COLUMN rotate_url TEXT;
