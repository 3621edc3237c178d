#!/usr/bin/env bash
# Renders the application icon set (resources/vellumix-{32,64,128}.png) from resources/vellumix.svg
# with rsvg-convert (Debian package librsvg2-bin, installed by scripts/install-deps.sh). Each image
# keeps the pixel size the program and the desktop-entry installer expect; the glyph is scaled to
# fit it and centred. Run from anywhere; the output is the same on every run.
set -euo pipefail
cd "$(dirname "$0")/../resources"

# name width height
sizes=("32 33 36" "64 42 42" "128 78 77")
# The SVG's own size, from its width and height attributes.
read -r svg_w svg_h < <(sed -n 's/.*<svg[^>]* width="\([0-9.]*\)" height="\([0-9.]*\)".*/\1 \2/p' vellumix.svg)
for entry in "${sizes[@]}"; do
  read -r name w h <<<"$entry"
  # Scale to fit, then centre on the page.
  read -r left top < <(awk -v sw="$svg_w" -v sh="$svg_h" -v w="$w" -v h="$h" 'BEGIN {
    s = w / sw; if (h / sh < s) s = h / sh
    printf "%.4f %.4f\n", (w - sw * s) / 2, (h - sh * s) / 2 }')
  rsvg-convert --keep-aspect-ratio --width "$w" --height "$h" --page-width "$w" \
    --page-height "$h" --left "$left" --top "$top" --output "vellumix-$name.png" vellumix.svg
done
