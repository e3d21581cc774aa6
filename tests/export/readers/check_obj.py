# Prints what pywavefront (Debian's python3-pywavefront) reads in an OBJ
# with its material file: vertex count, then per material its name, its
# texture file name and its face count.
import logging
import os
import sys

import pywavefront

# It names the statements it skips ("g") on its log; only results are wanted.
logging.getLogger("pywavefront").setLevel(logging.ERROR)

scene = pywavefront.Wavefront(sys.argv[1], collect_faces=True, create_materials=False, parse=True)
print(len(scene.vertices))
for name, material in scene.materials.items():
    texture = os.path.basename(material.texture.path) if material.texture else "-"
    # T2F_V3F: 5 floats per face vertex, 3 vertices per face.
    print(name, texture, len(material.vertices) // 15, material.vertex_format)
