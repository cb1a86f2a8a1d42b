#!/bin/sh
# Redraws the program's icon (two copies of one photo, overlapping) with ImageMagick.
set -e
cd "$(dirname "$0")"
convert -size 64x64 xc:none \
  -fill '#f4f4f4' -stroke '#404040' -strokewidth 2 -draw "rectangle 4,4 40,36" \
  -fill '#8fc4ec' -stroke none -draw "rectangle 8,8 36,32" \
  -fill '#f2c200' -draw "circle 29,14 31,14" \
  -fill '#3f8f3f' -draw "polygon 8,32 15,22 21,28 25,24 36,32" \
  -fill '#f4f4f4' -stroke '#404040' -strokewidth 2 -draw "rectangle 22,24 60,58" \
  -fill '#8fc4ec' -stroke none -draw "rectangle 26,28 56,54" \
  -fill '#f2c200' -draw "circle 48,35 51,35" \
  -fill '#3f8f3f' -draw "polygon 26,54 36,40 44,48 50,42 56,50 56,54" \
  -strip KelvaraIcon64.png
convert KelvaraIcon64.png -resize 32x32 -depth 8 -strip PNG32:KelvaraIcon32.png
