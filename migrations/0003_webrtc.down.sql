ALTER TABLE profile DROP COLUMN webrtc_ip;
ALTER TABLE profile DROP COLUMN webrtc_mode;
