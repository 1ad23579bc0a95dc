-- Local append-only queue of analytics events, uploaded in batches.
CREATE TABLE analytics_event (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    name TEXT NOT NULL,
    props TEXT NOT NULL,
    ts INTEGER NOT NULL
);
