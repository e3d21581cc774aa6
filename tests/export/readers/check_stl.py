# Prints what numpy-stl (Debian's python3-stl) reads in an ASCII STL:
# facet count, whether every edge is shared by two facets, the volume, and
# the number of facets of (near) zero area.
import sys

import numpy
from stl import mesh

m = mesh.Mesh.from_file(sys.argv[1])
volume = m.get_mass_properties()[0]
areas = numpy.linalg.norm(numpy.cross(m.v1 - m.v0, m.v2 - m.v0), axis=1) / 2
print(len(m), bool(m.is_closed()), repr(float(volume)), int((areas < 1e-9).sum()))
