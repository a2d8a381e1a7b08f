#!/usr/bin/env bash
# Builds everything and exports the bundled sample image as tiles.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh
if [[ -x build/bin/grandloom ]]; then
    OUT="${1:-output/sample}"
    build/bin/grandloom samples/sample.png -o "$OUT" --name Sample --mode grid --rows 2 --cols 3
    echo "Output written to $(cd "$OUT" && pwd)"
else
    echo "Built: $(ls build/plugins build/bin 2>/dev/null | tr '\n' ' ')"
fi
