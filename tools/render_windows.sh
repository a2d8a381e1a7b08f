#!/bin/sh
# Renders every window at 1600 x 1000, at 1024 x 700 and at 1600 x 1000 with a scale factor of
# 2 into OUTDIR/<size>/ (default: build/shots). Needs a build (bash scripts/build.sh).
set -e
cd "$(dirname "$0")/.."
out=${1:-build/shots}
mkdir -p "$out"
for shot in 1600x1000:1 1024x700:1 1600x1000:2; do
    size=${shot%:*}; scale=${shot#*:}
    w=${size%x*}; h=${size#*x}
    dir="$out/${size}@${scale}x"
    mkdir -p "$dir"
    config="$dir/screen.json"
    printf '{"screens": [{"name": "s", "x": 0, "y": 0, "width": %d, "height": %d, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}' \
        "$w" "$h" > "$config"
    QT_QPA_PLATFORM="offscreen:configfile=$config" QT_SCALE_FACTOR="$scale" \
        build/bin/render_windows "$dir"
done
echo "rendered into $out"
