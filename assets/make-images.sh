#!/usr/bin/env bash
# Draws the banner (330 x 141 JPEG) and the program icon "AAA" (16, 32, 48 pixels,
# and 128, 256 for the desktop)
# with ImageMagick. The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"

convert -size 330x141 gradient:'#4f8fd8'-'#cfe6f7' \
  -fill '#fff6c8' -draw 'circle 286,26 286,40' \
  -fill '#fffbe6' -draw 'circle 286,26 286,33' \
  -fill '#ffffff' -draw 'ellipse 196,22 24,6 0,360' -draw 'ellipse 214,18 16,7 0,360' -draw 'ellipse 130,58 20,4 0,360' \
  -fill '#4c7a3d' -draw 'path "M 0,86 C 60,58 120,62 170,78 C 220,92 270,60 330,70 L 330,141 L 0,141 Z"' \
  -fill '#2f5d2a' -draw 'ellipse 30,80 16,20 0,360' -draw 'ellipse 52,84 12,15 0,360' -draw 'ellipse 300,70 14,18 0,360' \
  -fill '#6db04a' -draw 'path "M 0,141 C 40,110 110,96 170,100 C 230,104 290,94 330,96 L 330,141 Z"' \
  -fill '#8fd064' -draw 'path "M 40,141 C 90,118 150,108 210,110 C 250,111 280,108 300,106 C 280,124 230,132 190,141 Z"' \
  -fill '#a6e07a' -draw 'ellipse 236,107 34,9 0,360' \
  -fill '#e8d9a0' -draw 'ellipse 190,122 16,5 0,360' \
  -fill '#1d1d1d' -draw 'ellipse 240,107 3,1.5 0,360' \
  -stroke '#f4f4f4' -strokewidth 1.5 -draw 'line 240,107 240,70' -stroke none \
  -fill '#d8262b' -draw 'polygon 241,70 260,76 241,82' \
  -fill '#ffffff' -draw 'circle 96,128 96,124' \
  -fill '#f2f2f2' -draw 'rectangle 95,131 97,136' \
  -font DejaVu-Sans-Bold -pointsize 22 -fill '#0b2e13' -annotate +13+33 'Corvane Ride' \
  -fill '#ffffff' -annotate +12+32 'Corvane Ride' \
  -font DejaVu-Sans -pointsize 11 -fill '#ffffff' -annotate +14+48 'Golf course updater' \
  -quality 90 banner.jpg

# The icon is drawn on a 48-pixel grid. The small sizes are drawn at 48 and scaled
# down; the large ones are drawn at their own size so that their edges stay sharp.
icon_drawing() {
  echo "scale $1,$1
    fill '#2f7d32' circle 24,24 24,2
    fill '#8fd064' circle 24,24 24,7
    stroke '#ffffff' stroke-width 3 line 21,9 21,37 stroke none
    fill '#d8262b' polygon 22,9 37,15 22,21
    fill '#ffffff' circle 30,36 30,32"
}
for size in 16 32 48; do
  convert -size 48x48 xc:none -draw "$(icon_drawing 1)" -resize ${size}x${size} "AAA-${size}.png"
done
for size in 128 256; do
  convert -size ${size}x${size} xc:none -draw "$(icon_drawing "$(awk "BEGIN { print $size / 48 }")")" "AAA-${size}.png"
done
