DROP TABLE app_config;
