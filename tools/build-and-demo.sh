#!/bin/sh
# Installs what the build needs, builds both products (VST3, LV2, Standalone) and renders a
# short demo take through the built VST3 with the host tool: out/demo-in.wav -> out/demo-out.wav.
set -eu
cd "$(dirname "$0")/.."

tools/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

# The demo take's level wanders by about 15 dB; the volume ride with automatic riding over its
# full range steers it towards its target. A user folder of its own starts the instance with the
# volume ride on, as a user's saved default rides would.
mkdir -p out/user
printf 'volume\r\n' > out/user/default-rides.txt
VST3="build/Vantrel_artefacts/Release/VST3/Vantrel.vst3"
build/tools/vantrel-host make-demo out/demo-in.wav --seconds 8
VANTREL_USER_DIR="$(pwd)/out/user" build/tools/vantrel-host render "$VST3" \
    --in out/demo-in.wav --out out/demo-out.wav --block 512 --bpm 120 --play \
    --set "Auto Ride=1" --set "Auto Range=1"
echo "Rendered out/demo-out.wav through $VST3"
