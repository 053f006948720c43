#!/bin/sh
# Acceptance check beside CI: mono and stereo tracks through the built plug-ins in Ardour 7,
# made and exported headless, beside the same tracks through a peer stereo plug-in.
#
#   tools/ardour-mono.sh [build folder] [output folder]     (defaults: build, build/ardour-mono)
#
# For each of both products as VST3 and LV2, and for x42's stereo limiter (x42 dpl), makes an
# Ardour session (ardour7-lua, Dummy backend) with one track of one or two inputs carrying the
# plug-in, records three seconds of the Dummy backend's sine generator into it, exports the
# session (ardour7-export) and reads the level of each channel of the export. Each track must
# give both channels the level the peer gives the track of the same width (within 0.1 dB), and
# every sample must be a number. Prints one line per session; the sessions, exports and logs
# stay in the output folder. Needs `VT_SETUP_ARDOUR=1 tools/setup.sh` once; takes two minutes.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="${2:-$build/ardour-mono}"
host="$build/tools/vantrel-host"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
session_script="$here/tools/ardour-session.lua"
peer="http://gareus.org/oss/lv2/dpl#stereo"

for tool in ardour7-lua ardour7-export; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run VT_SETUP_ARDOUR=1 tools/setup.sh"; exit 1; }
done
[ -x "$scanner" ] || { echo "missing $scanner: run VT_SETUP_ARDOUR=1 tools/setup.sh"; exit 1; }
[ -d /usr/lib/lv2/dpl.lv2 ] || { echo "missing x42 dpl: run VT_SETUP_ARDOUR=1 tools/setup.sh"; exit 1; }
[ -x "$host" ] || { echo "no host tool at $host: build first"; exit 1; }

rm -rf "$out"
mkdir -p "$out/home/.vst3" "$out/home/.lv2" "$out/home/.config/ardour7"
touch "$out/home/.config/ardour7/.a7"
export HOME="$out/home" VANTREL_USER_DIR="$out/user"

for target in Vantrel:Vantrel "VantrelMidi:Vantrel MIDI"; do
  product="${target#*:}"
  folder="$build/${target%%:*}_artefacts/Release"
  [ -d "$folder/VST3/$product.vst3" ] && [ -d "$folder/LV2/$product.lv2" ] || { echo "no built bundles of $product in $folder"; exit 1; }
  cp -r "$folder/VST3/$product.vst3" "$HOME/.vst3/"
  cp -r "$folder/LV2/$product.lv2" "$HOME/.lv2/"
done

# Ardour takes a VST3 from its cache only when the cache is newer than the module, to the second.
find "$HOME/.vst3" -type f -exec touch -d '-1 minute' {} +
for bundle in "$HOME"/.vst3/*.vst3; do
  LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$bundle" > /dev/null
done
uid_of() {
  grep -l "bundle=\"$HOME/.vst3/$1.vst3\"" "$HOME"/.cache/ardour7/vst/*.v3i | head -1 | xargs sed -n 's/.*VST3Info uid="\([0-9A-F]*\)".*/\1/p'
}

# name|plug-in|type (Ardour's plug-in types: 2 LV2, 7 VST3)
plugins="peer|$peer|2
Vantrel VST3|$(uid_of Vantrel)|7
Vantrel LV2|https://kestrova.com/plugins/vantrel|2
Vantrel MIDI VST3|$(uid_of "Vantrel MIDI")|7
Vantrel MIDI LV2|https://kestrova.com/plugins/vantrel-midi|2"

rms_of() { sed -n 's/.*"rmsDb": \[\([^]]*\)\].*/\1/p' | tr -d ' "'; }

failed=0
for width in 1 2; do
  reference=""
  echo "$plugins" | while IFS='|' read -r name id type; do
    [ -n "$id" ] || { echo "$name: not in Ardour's VST3 cache"; exit 1; }
    tag="$(echo "$name" | tr -d ' ')-$width"
    # Ardour 7.3's headless tools themselves crash now and then (with or without any plug-in;
    # a crashed export may hold stray samples) or hang under a heavy load: only a run that ends
    # well counts, each tried up to three times.
    for try in 1 2 3; do
      rm -rf "$out/sessions/$tag"
      SDIR="$out/sessions/$tag" SNAME="$tag" TRACKS="$tag,$width,$id,$type" REC=3 DEVICE="Sine Wave" \
        timeout 120 ardour7-lua "$session_script" > "$out/$tag.session.log" 2>&1 || true
      if grep -q "session saved" "$out/$tag.session.log"; then
        break
      fi
    done
    grep -q "session saved" "$out/$tag.session.log" || { echo "$name, $width input(s): the session was not made"; tail -3 "$out/$tag.session.log"; exit 1; }
    for try in 1 2 3; do
      rm -f "$out/$tag.wav"
      if timeout 120 ardour7-export -b float -o "$out/$tag.wav" "$out/sessions/$tag" "$tag" > "$out/$tag.export.log" 2>&1; then
        break
      fi
      rm -f "$out/$tag.wav"
    done
    [ -s "$out/$tag.wav" ] || { echo "$name, $width input(s): nothing exported (Ardour's export failed three times)"; exit 1; }

    json="$("$host" levels "$out/$tag.wav" --skip 0.5)"
    levels="$(echo "$json" | rms_of)"
    [ -n "$reference" ] || reference="$levels"
    line=$(echo "$levels $reference" | tr ',' ' ' | awk -v finite="$(echo "$json" | grep -c '"finite": true')" '{
      ok = finite == 1 && $1 != "-inf" && $2 != "-inf"
      if (ok) { d1 = $1 - $3; d2 = $2 - $4; ok = (d1 < 0.1 && d1 > -0.1 && d2 < 0.1 && d2 > -0.1) }
      printf "left %s, right %s dBFS (peer %.2f, %.2f) %s", ($1 == "-inf" ? $1 : sprintf ("%.2f", $1)),
             ($2 == "-inf" ? $2 : sprintf ("%.2f", $2)), $3, $4, ok ? "ok" : "FAILED" }')
    verdict="${line##* }"
    printf '%-18s %s input(s): %s\n' "$name" "$width" "$line"
    [ "$verdict" = ok ] || echo failed >> "$out/failures"
  done || failed=1
done

[ "$failed" = 0 ] && [ ! -f "$out/failures" ] || { echo "ardour-mono: FAILED"; exit 1; }
echo "ardour-mono: every track plays on both channels at the peer's level"
