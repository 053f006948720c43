#!/bin/sh
# Acceptance check beside CI: the plug-in window in Ardour 7 (a GTK 2 host), under Xvfb.
#
#   tools/ardour-shot.sh [build folder] [output folder]     (defaults: build, build/ardour-shot)
#   VT_SHOT_FORMAT=vst3 tools/ardour-shot.sh ...           (the VST3 instead of the LV2)
#
# Makes a session with one stereo track carrying the built Vantrel LV2 (ardour7-lua, headless),
# opens it in Ardour on a dummy JACK server, opens the plug-in's window from the mixer strip,
# waits until the page has said "ready", saves a screenshot of the screen (ardour.png), checks
# that Ardour's process holds no GTK 3 or WebKit, then quits Ardour and checks that the web-view
# helper has gone with it; before that it kills the helper, and a new one must show the page
# while Ardour goes on. With the VST3, whose window Ardour hides when it is closed, it also
# closes the window, measures what the hidden window's processes (the helper and WebKit's) cost
# over its first 20 s hidden (under 0.5 % of a core, and the helper must have ended, or it
# fails), and opens the window again from the strip.
# Needs `VT_SETUP_ARDOUR=1 tools/setup.sh` (Ardour, xdotool) once.
#
# Ardour's dialogs are answered by clicks at fixed places of a 1600x1000 screen (Ardour 7.3 as
# Debian 12 ships it, with a fresh configuration): each step says what it waits for, and the
# screenshots of every step stay in the output folder when one fails.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$build/ardour-shot}"
format="${VT_SHOT_FORMAT:-lv2}"
case "$format" in
  lv2) bundle="$build/Vantrel_artefacts/Release/LV2/Vantrel.lv2" ;;
  vst3) bundle="$build/Vantrel_artefacts/Release/VST3/Vantrel.vst3" ;;
  *) echo "VT_SHOT_FORMAT is lv2 or vst3"; exit 1 ;;
esac

[ -d "$bundle" ] || { echo "no built bundle at $bundle"; exit 1; }
for tool in ardour ardour7-lua jackd jack_wait xdotool xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run VT_SETUP_ARDOUR=1 tools/setup.sh"; exit 1; }
done

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A home of its own: the plug-in in ~/.lv2 or ~/.vst3, Ardour's first-run wizard already seen.
mkdir -p "$work/home/.lv2" "$work/home/.vst3" "$work/home/.config/ardour7" "$work/user"
touch "$work/home/.config/ardour7/.a7"
if [ "$format" = lv2 ]; then
  cp -r "$bundle" "$work/home/.lv2/"
  plugin="ARDOUR.LuaAPI.new_plugin (s, \"https://kestrova.com/plugins/vantrel\", ARDOUR.PluginType.LV2, \"\")"
else
  # Ardour takes a VST3 from its cache only when the cache is newer than the module, to the second.
  cp -r "$bundle" "$work/home/.vst3/"
  find "$work/home/.vst3" -type f -exec touch -d '-1 minute' {} +
  HOME="$work/home" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$work/home/.vst3/Vantrel.vst3" > /dev/null
  uid=$(sed -n 's/.*VST3Info uid="\([0-9A-F]*\)".*/\1/p' "$work"/home/.cache/ardour7/vst/*.v3i | head -1)
  plugin="ARDOUR.LuaAPI.new_plugin (s, \"$uid\", ARDOUR.PluginType.VST3, \"\")"
fi

cat > "$work/make-session.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)
local s = create_session ("$work/home/shot", "shot", 48000)
assert (s, "cannot create the session")
local tracks = s:new_audio_track (2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
for t in tracks:iter () do
  local p = $plugin
  assert (not p:isnil (), "Ardour does not find the plug-in")
  assert (t:add_processor_by_index (p, 0, nil, true) == 0, "the plug-in cannot be added")
end
s:save_state ("", false, false, false, false, false)
close_session ()
print ("session saved")
LUA
HOME="$work/home" ardour7-lua "$work/make-session.lua" > "$out/session.log" 2>&1
grep -q "session saved" "$out/session.log" || { echo "the session was not made:"; tail "$out/session.log"; exit 1; }

# There is no window manager under Xvfb: this asks a window to close as one would.
cat > "$work/close-window.c" <<'C'
#include <X11/Xlib.h>
#include <stdlib.h>
int main (int argc, char** argv)
{
    Display* d = XOpenDisplay (NULL);
    if (d == NULL || argc < 2) return 1;
    XEvent e = { 0 };
    e.xclient.type = ClientMessage;
    e.xclient.window = (Window) strtoul (argv[1], NULL, 0);
    e.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay (d);
    return 0;
}
C
[ "$format" = lv2 ] || cc -o "$work/close-window" "$work/close-window.c" -lX11

cat > "$work/inside.sh" <<'INSIDE'
#!/bin/sh
set -u
work="$1"; out="$2"; format="$3"
export HOME="$work/home" VANTREL_USER_DIR="$work/user" VANTREL_PAGE_LOG="$work/page.log"
export JACK_DEFAULT_SERVER="vt-ardour-$$"

shot() { import -window root "$out/$1.png"; }
step() { echo "ardour-shot: $1"; }
ready() { [ -f "$VANTREL_PAGE_LOG" ] && [ "$(grep -cx ready "$VANTREL_PAGE_LOG")" -ge "${1:-1}" ]; }
# A process and everything it started.
tree() {
  [ -d "/proc/$1" ] || return 0
  all="$1"; todo="$1"
  while [ -n "$todo" ]; do
    next=""; for p in $todo; do next="$next $(ps -o pid= --ppid "$p")"; done
    todo=$(echo $next); all="$all $todo"
  done
  echo $all
}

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

if [ "$format" = vst3 ]; then
  step "closing the plug-in's window as a window manager does: Ardour hides it"
  for w in $(xdotool search --name "^Take: "); do "$work/close-window" "$w"; done
  helper=$(echo $helpers | cut -d' ' -f1)
  # Sampled every second, so that what ends meanwhile is counted up to its end.
  spent=0; i=0; sleeping=""
  sample() { for p in $(tree "$helper"); do echo "$p $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null)"; done; }
  sample > "$work/ticks.0"
  while [ $i -lt 20 ]; do
    sleep 1; i=$((i + 1))
    sample > "$work/ticks.1"
    spent=$(awk -v s="$spent" 'NR == FNR { t[$1] = $2; next } ($1 in t) && $2 != "" { s += $2 - t[$1] } END { print s }' "$work/ticks.0" "$work/ticks.1")
    mv "$work/ticks.1" "$work/ticks.0"
    [ $i != 3 ] || shot 7-hidden
    [ -n "$sleeping" ] || [ -d "/proc/$helper" ] || sleeping=$i
  done
  cost=$(awk -v t="$spent" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz / 20 * 100 }')
  step "the hidden window's helper and WebKit's processes over its first 20 s hidden: $cost % of a core (the helper slept ${sleeping:-20+} s, then ended)"
  if ! awk -v c="$cost" 'BEGIN { exit !(c < 0.5) }'; then step "a hidden window must cost under 0.5 %"; finish; fi
  if [ -z "$sleeping" ]; then step "the helper of the hidden window did not end"; finish; fi

  step "opening the window again from the strip"
  xdotool mousemove 331 214 click --repeat 2 --delay 80 1
  i=0
  while [ $i -lt 100 ] && ! ready 2 && [ -d "/proc/$helper" ]; do sleep 0.1; i=$((i + 1)); done
  sleep 3; shot 8-shown-again
  helpers=$(ps -eo pid=,ppid=,comm= | awk -v a="$ardour" '$2 == a && $3 == "vantrel-webview" { print $1 }')
  [ -n "$helpers" ] || { step "no web-view helper for the window shown again"; finish; }
fi

step "killing the web-view helper: a new one must show the page, and Ardour must go on"
sleep 5 # a helper that dies within 5 s of its start is replaced only 5 s after that start
readies=$(grep -cx ready "$VANTREL_PAGE_LOG")
kill -9 $helpers
i=0
while [ $i -lt 100 ] && ! ready $((readies + 1)); do sleep 0.1; i=$((i + 1)); done
kill -0 "$ardour" 2>/dev/null || { step "Ardour ended with the helper"; tail -5 "$out/ardour.log"; finish; }
ready $((readies + 1)) || { shot 9-no-new-helper; step "no new page within 10 s"; finish; }
step "a new helper showed the page $(awk -v i=$i 'BEGIN { printf "%.1f", i / 10 }') s after the old one was killed"
helpers=$(ps -eo pid=,ppid=,comm= | awk -v a="$ardour" '$2 == a && $3 == "vantrel-webview" { print $1 }')

step "killing Ardour: the helper must go with it"
kill -9 "$ardour"; wait "$ardour" 2>/dev/null
sleep 1
for h in $helpers; do
  state=$(awk '{ print $3 }' "/proc/$h/stat" 2>/dev/null || true)
  if [ -n "$state" ] && [ "$state" != Z ]; then step "the helper $h outlived Ardour"; finish; fi
done
result=0
finish
INSIDE

status=0
xvfb-run -a -s "-screen 0 1600x1000x24" sh "$work/inside.sh" "$work" "$out" "$format" || status=$?
if [ $status = 0 ]; then
  echo "screenshot: $out/ardour.png ($(convert "$out/ardour.png" -format %k info:) colours)"
fi
exit $status
