-- Optional forced user agent, applied over DevTools; blank or NULL means the engine's own.
ALTER TABLE profile ADD COLUMN user_agent TEXT;
