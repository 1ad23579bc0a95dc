DROP TABLE analytics_event;
