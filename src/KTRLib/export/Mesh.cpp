/*
 * Writes the mesh as ASCII STL, either to a path through an OutputFile that is published after the
 * text is written, or into a stream the caller supplies.
 */
#include "export/Mesh.h"

#include "export/OutputFile.h"
#include "export/TextWriter.h"

namespace {
void vertex(TextWriter& out, const Vec3& p) {
    out.literal("\t\t\t vertex ").number(p.x).literal(" ").number(p.y).literal(" ").number(p.z).literal("\n");
}
}  // namespace

bool Mesh::stl_write(const std::string& path, const std::string& name) const {
    OutputFile file(path);
    if (!file.isOpen()) return false;
    stl_write(file.stream(), name);
    // The answer is publish's, so a file that failed while being written counts as failed.
    return file.publish();
}

void Mesh::stl_write(std::ostream& file, const std::string& name) const {
    {
        // The writer lives only in this block, so it is destroyed before the function returns to a
        // caller that checks or publishes the stream.
        TextWriter out(file);
        out.literal("solid ").text(name).literal("\n");
        for (const Triangle& t : triangles) {
            out.literal("\tfacet normal ").number(t.n.x).literal(" ").number(t.n.y).literal(" ").number(t.n.z);
            out.literal("\n\t\touter loop\n");
            vertex(out, t.a);
            vertex(out, t.b);
            vertex(out, t.c);
            out.literal("\t\tendloop\n\tendfacet\n");
        }
        out.literal("endsolid ").text(name).literal("\n");
    }
}
