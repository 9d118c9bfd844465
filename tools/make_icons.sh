#!/usr/bin/env bash
# Renders app/icons/icon.svg into the packaged icons (needs ImageMagick).
# The results are committed; the build does not run this.
set -euo pipefail
cd "$(dirname "$0")/../app/icons"
for s in 32 128 256; do convert -background none -density 384 icon.svg -resize ${s}x${s} PNG32:icon-$s.png; done
mv icon-32.png 32x32.png; mv icon-128.png 128x128.png; mv icon-256.png 128x128@2x.png
convert 32x32.png 128x128.png 128x128@2x.png icon.ico
python3 - <<'PY'
import struct
def chunk(t, data): return t + struct.pack('>I', len(data) + 8) + data
body = chunk(b'ic07', open('128x128.png', 'rb').read()) + chunk(b'ic08', open('128x128@2x.png', 'rb').read())
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY
