#!/usr/bin/env bash
# Draws the banner (330 x 141 JPEG, and 660 x 282 for screens of twice the density)
# and the program icon "AAA" (16, 32, 48 pixels, and 128, 256 for the desktop) with
# ImageMagick (Debian package imagemagick). The results are committed; run this only
# to change them.
set -euo pipefail
cd "$(dirname "$0")"

# The banner is drawn on a 330 x 141 grid, once at that size and once at twice it
# for screens of twice the density (Qt takes banner@2x.jpg there by itself).
banner_drawing() {
  echo "scale $1,$1
    fill '#fff6c8' circle 286,26 286,40
    fill '#fffbe6' circle 286,26 286,33
    fill '#ffffff' ellipse 196,22 24,6 0,360 ellipse 214,18 16,7 0,360 ellipse 130,58 20,4 0,360
    fill '#4c7a3d' path 'M 0,86 C 60,58 120,62 170,78 C 220,92 270,60 330,70 L 330,141 L 0,141 Z'
    fill '#2f5d2a' ellipse 30,80 16,20 0,360 ellipse 52,84 12,15 0,360 ellipse 300,70 14,18 0,360
    fill '#6db04a' path 'M 0,141 C 40,110 110,96 170,100 C 230,104 290,94 330,96 L 330,141 Z'
    fill '#8fd064' path 'M 40,141 C 90,118 150,108 210,110 C 250,111 280,108 300,106 C 280,124 230,132 190,141 Z'
    fill '#a6e07a' ellipse 236,107 34,9 0,360
    fill '#e8d9a0' ellipse 190,122 16,5 0,360
    fill '#1d1d1d' ellipse 240,107 3,1.5 0,360
    stroke '#f4f4f4' stroke-width 1.5 line 240,107 240,70 stroke none
    fill '#d8262b' polygon 241,70 260,76 241,82
    fill '#ffffff' circle 96,128 96,124
    fill '#f2f2f2' rectangle 95,131 97,136
    font 'DejaVu-Sans-Bold' font-size 22
    fill '#0b2e13' text 13,33 'Corvane Ride'
    fill '#ffffff' text 12,32 'Corvane Ride'
    font 'DejaVu-Sans' font-size 11
    fill '#ffffff' text 14,48 'Golf course updater'"
}
for scale in 1 2; do
  name=banner.jpg
  ((scale == 1)) || name=banner@${scale}x.jpg
  convert -size $((330 * scale))x$((141 * scale)) gradient:'#4f8fd8'-'#cfe6f7' \
    -draw "$(banner_drawing $scale)" -quality 90 "$name"
done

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
