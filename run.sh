#!/usr/bin/env bash
# Builds everything and exports the bundled sample image as tiles.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh
OUT="${1:-output/sample}"
build/bin/grandloom samples/sample.png -o "$OUT" --name Sample --mode grid --rows 2 --cols 3
echo
echo "Output is in $(cd "$OUT" && pwd):"
(cd "$OUT" && ls -1 GridLayout.png ./*.tvp STLs/*.stl)
