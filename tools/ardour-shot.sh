#!/bin/sh
# Acceptance check beside CI: the plug-in window in Ardour 7 (a GTK 2 host), under Xvfb.
#
#   tools/ardour-shot.sh [build folder] [output folder]     (defaults: build, build/ardour-shot)
#
# Makes a session with one stereo track carrying the built Vantrel LV2 (ardour7-lua, headless),
# opens it in Ardour on a dummy JACK server, opens the plug-in's window from the mixer strip,
# waits until the page has said "ready", saves a screenshot of the screen (ardour.png), checks
# that Ardour's process holds no GTK 3 or WebKit, then quits Ardour and checks that the web-view
# helper has gone with it. Needs `VT_SETUP_ARDOUR=1 tools/setup.sh` (Ardour, xdotool) once.
#
# Ardour's dialogs are answered by clicks at fixed places of a 1600x1000 screen (Ardour 7.3 as
# Debian 12 ships it, with a fresh configuration): each step says what it waits for, and the
# screenshots of every step stay in the output folder when one fails.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$build/ardour-shot}"
bundle="$build/Vantrel_artefacts/Release/LV2/Vantrel.lv2"
uri="https://kestrova.com/plugins/vantrel"

[ -d "$bundle" ] || { echo "no built LV2 bundle at $bundle"; exit 1; }
for tool in ardour ardour7-lua jackd jack_wait xdotool xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run VT_SETUP_ARDOUR=1 tools/setup.sh"; exit 1; }
done

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A home of its own: the plug-in in ~/.lv2, Ardour's first-run wizard already seen.
mkdir -p "$work/home/.lv2" "$work/home/.config/ardour7" "$work/user"
cp -r "$bundle" "$work/home/.lv2/"
touch "$work/home/.config/ardour7/.a7"

cat > "$work/make-session.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)
local s = create_session ("$work/home/shot", "shot", 48000)
assert (s, "cannot create the session")
local tracks = s:new_audio_track (2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
for t in tracks:iter () do
  local p = ARDOUR.LuaAPI.new_plugin (s, "$uri", ARDOUR.PluginType.LV2, "")
  assert (not p:isnil (), "Ardour does not find the plug-in")
  assert (t:add_processor_by_index (p, 0, nil, true) == 0, "the plug-in cannot be added")
end
s:save_state ("", false, false, false, false, false)
close_session ()
print ("session saved")
LUA
HOME="$work/home" ardour7-lua "$work/make-session.lua" > "$out/session.log" 2>&1
grep -q "session saved" "$out/session.log" || { echo "the session was not made:"; tail "$out/session.log"; exit 1; }

cat > "$work/inside.sh" <<'INSIDE'
#!/bin/sh
set -u
work="$1"; out="$2"
export HOME="$work/home" VANTREL_USER_DIR="$work/user" VANTREL_PAGE_LOG="$work/page.log"
export JACK_DEFAULT_SERVER="vt-ardour-$$"

shot() { import -window root "$out/$1.png"; }
step() { echo "ardour-shot: $1"; }
ready() { [ -f "$VANTREL_PAGE_LOG" ] && grep -qx ready "$VANTREL_PAGE_LOG"; }

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > "$out/jack.log" 2>&1 &
jack=$!
jack_wait -w -t 20 > /dev/null 2>&1

ardour -n "$work/home/shot/shot.ardour" > "$out/ardour.log" 2>&1 &
ardour=$!
result=1

finish() {
  kill "$ardour" 2>/dev/null; sleep 2; kill -9 "$ardour" 2>/dev/null
  wait "$ardour" 2>/dev/null
  kill "$jack" 2>/dev/null; wait "$jack" 2>/dev/null
  exit $result
}

step "answering 'engine I/O device has changed'"
sleep 15; shot 1-device-changed
xdotool mousemove 971 539 click 1

step "choosing JACK in the audio/MIDI set-up and connecting"
sleep 5; shot 2-engine
xdotool mousemove 806 358 click 1; sleep 1
xdotool mousemove 760 380 click 1; sleep 2
xdotool mousemove 1086 659 click 1

step "answering the locked-memory warning"
sleep 10; shot 3-memory
xdotool mousemove 1253 729 click 1

step "showing the mixer"
sleep 10; shot 4-editor
xdotool mousemove 1326 73 click 1

step "opening the plug-in's window from the track's strip"
sleep 5; shot 5-mixer
xdotool mousemove 331 214 click --repeat 2 --delay 80 1

i=0
while [ $i -lt 100 ] && ! ready; do sleep 0.1; i=$((i + 1)); done
if ! ready; then
  shot 6-no-page
  step "the page never said ready (see the screenshots in $out)"
  finish
fi
step "the page said ready"
sleep 2
shot ardour

helpers=$(ps -eo pid=,ppid=,comm= | awk -v a="$ardour" '$2 == a && $3 == "vantrel-webview" { print $1 }')
if [ -z "$helpers" ]; then step "no web-view helper under Ardour"; finish; fi
if grep -qiE "libgtk-3|libgdk-3|webkit|javascriptcoregtk" "/proc/$ardour/maps"; then
  step "Ardour's process holds GTK 3 or WebKit:"; grep -oiE "[^/]*(gtk-3|gdk-3|webkit|javascriptcoregtk)[^ ]*" "/proc/$ardour/maps" | sort -u
  finish
fi

step "killing Ardour: the helper must go with it"
kill -9 "$ardour"; wait "$ardour" 2>/dev/null
sleep 1
for h in $helpers; do
  if [ -d "/proc/$h" ] && [ "$(awk '{print $3}' "/proc/$h/stat")" != Z ]; then step "the helper $h outlived Ardour"; finish; fi
done
result=0
finish
INSIDE

status=0
xvfb-run -a -s "-screen 0 1600x1000x24" sh "$work/inside.sh" "$work" "$out" || status=$?
if [ $status = 0 ]; then
  echo "screenshot: $out/ardour.png ($(convert "$out/ardour.png" -format %k info:) colours)"
fi
exit $status
