#!/bin/sh
# Opens the real Standalone window under Xvfb, waits until its page has said "ready", and saves
# a screenshot of the screen as a test artefact.
#   tests/window/standalone-shot.sh <Standalone binary> <artefact folder>
set -eu
app="$1"
out="$2"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/inside.sh" <<'INSIDE'
#!/bin/sh
set -eu
app="$1"; out="$2"; work="$3"
VANTREL_USER_DIR="$work/user" VANTREL_PAGE_LOG="$work/page.log" HOME="$work" "$app" >"$work/app.log" 2>&1 &
pid=$!
ready=0
i=0
while [ $i -lt 600 ]; do
  if [ -f "$work/page.log" ] && grep -qx ready "$work/page.log"; then ready=1; break; fi
  if ! kill -0 $pid 2>/dev/null; then break; fi
  sleep 0.1
  i=$((i + 1))
done
if [ $ready = 1 ]; then
  sleep 2  # let the page draw a few feed ticks
  import -window root "$out/standalone.png"
fi
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
if [ $ready != 1 ]; then
  echo "the page never said ready"; cat "$work/app.log"; exit 1
fi
INSIDE

xvfb-run -a -s "-screen 0 1280x900x24" sh "$work/inside.sh" "$app" "$out" "$work"

# The screenshot shows a drawn page, not an empty screen.
colours=$(convert "$out/standalone.png" -format %k info:)
echo "screenshot: $out/standalone.png ($colours colours)"
[ "$colours" -gt 20 ]
