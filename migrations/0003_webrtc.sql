-- 'real': WebRTC on, reporting a coherent public IP; 'disabled': WebRTC blocked.
ALTER TABLE profile ADD COLUMN webrtc_mode TEXT NOT NULL DEFAULT 'real';
-- Cache: the last resolved exit IP, a launch-time fallback.
ALTER TABLE profile ADD COLUMN webrtc_ip TEXT;
