-- An Ardour 7 session of tracks with one plug-in each, with a take recorded from the Dummy
-- backend's generator (for tools/ardour-mono.sh; run by ardour7-lua).
-- Reads: SDIR, SNAME (the session's folder and name), TRACKS ("name,inputs,plug-in,type;..."
-- with "-" for no plug-in; type 2 for LV2 by URI, 7 for VST3 by uid), REC (seconds to record,
-- 0 for none) and DEVICE (the Dummy backend's generator, "Sine Wave" by default).
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name (os.getenv ("DEVICE") or "Sine Wave")
AudioEngine:start (false)

local session = create_session (os.getenv ("SDIR"), os.getenv ("SNAME"), 48000)
assert (session, "the session cannot be made")
local seconds = tonumber (os.getenv ("REC") or "0")
local tracks = {}

for spec in string.gmatch (os.getenv ("TRACKS"), "[^;]+") do
  local name, inputs, id, kind = string.match (spec, "([^,]+),([^,]+),([^,]+),([^,]+)")
  inputs = tonumber (inputs)
  local track = session:new_audio_track (inputs, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true):front ()
  if id ~= "-" then
    local plugin = ARDOUR.LuaAPI.new_plugin (session, id, tonumber (kind), "")
    assert (not plugin:isnil (), "Ardour does not know the plug-in " .. id)
    assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in cannot be put on the track")
  end
  if seconds > 0 then
    track:input ():disconnect_all (nil)
    for c = 1, inputs do track:input ():audio (c - 1):connect ("system:capture_" .. c) end
    track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
  end
  table.insert (tracks, track)
end

if seconds > 0 then
  session:maybe_enable_record (false)
  session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  os.execute ("sleep " .. seconds)
  session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  os.execute ("sleep 2")
  for _, track in ipairs (tracks) do
    track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
  end
end

session:goto_start (false)
session:save_state ("", false, false, false, false, false)
close_session ()
print ("session saved")
