#!/usr/bin/env python3
# Draws the picture an empty image window shows (editor/resources/
# view-background.jpg): three faint overlapping discs, dark to bright, on a
# dark ground with a soft vignette. Writes a binary PPM to standard output;
# scripts/draw-view-background.sh turns it into the JPEG.
import math
import sys

W, H = 480, 320
# Centre, radius and colour (0..255) of each disc: three exposures of one
# scene, from dark to bright.
DISCS = [
    (W * 0.38, H * 0.50, 78, (70, 52, 36)),
    (W * 0.50, H * 0.50, 78, (120, 88, 52)),
    (W * 0.62, H * 0.50, 78, (190, 140, 70)),
]


def pixel(x, y):
    # Ground: a dark grey that fades towards the corners.
    dx, dy = (x - W / 2) / (W / 2), (y - H / 2) / (H / 2)
    v = 34 - 14 * min(1.0, math.sqrt(dx * dx + dy * dy))
    r = g = b = v
    for cx, cy, rad, col in DISCS:
        d = math.hypot(x - cx, y - cy)
        # A soft edge two pixels wide.
        a = 0.35 * max(0.0, min(1.0, (rad - d) / 2.0 + 0.5))
        r, g, b = r + (col[0] - r) * a, g + (col[1] - g) * a, b + (col[2] - b) * a
    return bytes((int(r), int(g), int(b)))


out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (W, H))
for y in range(H):
    out.write(b"".join(pixel(x + 0.5, y + 0.5) for x in range(W)))
