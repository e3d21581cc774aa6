# Prints what Pillow (Debian's python3-pil) reads in a PNG: mode, size and
# the pixels named by the arguments after the path, as "x,y".
import sys

from PIL import Image

image = Image.open(sys.argv[1])
image.load()
out = [image.mode, "%dx%d" % image.size]
for spec in sys.argv[2:]:
    x, y = map(int, spec.split(","))
    out.append("%d,%d,%d" % image.getpixel((x, y))[:3])
print(" ".join(out))
