#!/usr/bin/env python3
"""Mesh files and voxel grids through the real vlt, against tools no one here
wrote: STL files made by numpy-stl and by hand (struct) are read by
stlToFloats; OBJ text is parsed by objParse and compared with a plain model;
solids (a cube, a tetrahedron, a torus) are voxelised by meshOctoization and
compared cell by cell with a voxel model in numpy; what the four writers make
of them is read back by admesh (volume, watertightness, normals), numpy-stl,
assimp (faces, extent), xmllint and a structural check of COLLADA, and a
structural check of FBX 6.1 ASCII.

usage: mesh_test.py VLT"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

try:
    import numpy as np
    from stl import mesh as stlmesh
except ImportError:  # another Python first on PATH: Debian's has numpy and numpy-stl
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

VLT = os.path.abspath(sys.argv[1])
TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mesh_tool.vlt")
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))


def tool(tmp, *args):
    env = dict(os.environ, VELTA_LOG="program", XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    p = subprocess.run([VLT, TOOL] + [str(a) for a in args], capture_output=True, env=env, cwd=tmp, timeout=600)
    out = p.stdout.decode("latin-1").split("\n", 2)
    return out[2] if len(out) == 3 else ""


def floats(path):
    with open(path, "rb") as f:
        return np.frombuffer(f.read(), dtype="<f4")


# ---- STL reader -------------------------------------------------------------------

def stl_bytes(header, triangles, attributes, count=None):
    data = header.ljust(80, b" ")[:80] + struct.pack("<I", len(triangles) if count is None else count)
    for t, a in zip(triangles, attributes):
        data += struct.pack("<12fH", 0, 0, 0, *[c for v in t for c in v], a)
    return data


def axis_order(a):
    if a >= 0:
        return [(a + i) % 3 for i in range(3)]
    return [(a + 6 - i) % 3 for i in range(3)]


def test_stl_reader(tmp):
    rng = np.random.default_rng(7)
    # A file written by numpy-stl.
    m = stlmesh.Mesh(np.zeros(20, dtype=stlmesh.Mesh.dtype))
    m.vectors[:] = rng.uniform(-5, 5, (20, 3, 3)).astype(np.float32)
    path = os.path.join(tmp, "random.stl")
    m.save(path, mode=stlmesh.stl.Mode.BINARY)
    for axes in (0, 1, 2, -1, -2, -3, -7, 5):
        out = tool(tmp, "read", path, axes, "r")
        got = floats(os.path.join(tmp, "r.f")).reshape(-1, 3, 3) if out.startswith("no attributes") else None
        check("stl axes %d" % axes, got is not None, out)
        if got is None:
            continue
        want = np.zeros_like(m.vectors)
        for i, p in enumerate(axis_order(axes)):
            want[:, :, p] = m.vectors[:, :, i]
        check("stl axes %d" % axes, np.array_equal(got, want), "floats differ")

    tri = [((0, 0, 0), (1, 0, 0), (0, 1, 0)), ((0, 0, 1), (1, 0, 1), (0, 1, 1))]
    cases = [
        # header, attributes, expected words (None: no attributes) or "nil"
        (b"solid but binary", [0x001F, 0], [0x001F, 0]),
        (b"made by hand COLOR=\xff\xff\xff\xff", [0x001F, 0x8000 | 0x1234], [0x7C00, ((0x9234 << 10) & 0x7FFF) | ((0x9234 >> 10) & 0x1F) | (0x9234 & 0x3E0)]),
        (b"1234567890" * 7 + b"abcCOLOR=", [0x001F, 0], [0x7C00, 0]),  # "COLOR=" at offset 73
        (b"1234567890" * 7 + b"abcdCOLOR=", [0x001F, 0], [0x001F, 0]),  # at 74: too late
        (b"plain", [0, 0], None),
    ]
    for header, attrs, want in cases:
        path = os.path.join(tmp, "case.stl")
        with open(path, "wb") as f:
            f.write(stl_bytes(header, tri, attrs))
        out = tool(tmp, "read", path, 0, "c")
        if want is None:
            check("stl %r" % header, out.startswith("no attributes"), out)
            continue
        check("stl %r" % header, out.startswith("attributes"), out)
        if out.startswith("attributes"):
            with open(os.path.join(tmp, "c.a"), "rb") as f:
                got = list(struct.unpack("<%dH" % len(tri), f.read()))
            check("stl %r" % header, got == want, "%r, want %r" % (got, want))

    bad = {
        "ascii": b"solid cube\n facet normal 0 0 0\n outer loop\n" + b" " * 100,
        "count 0": stl_bytes(b"x", [], [], 0) + b"\0" * 50,
        "short": stl_bytes(b"x", tri, [0, 0])[:-1],
        "count too large": stl_bytes(b"x", tri, [0, 0], 16777217),
        "four bytes": b"abcd",
        "solid, count with a high byte": stl_bytes(b"solid x", tri, [0, 0], 0x01000002),
    }
    for name, data in bad.items():
        path = os.path.join(tmp, "bad.stl")
        with open(path, "wb") as f:
            f.write(data)
        check("stl %s" % name, tool(tmp, "read", path, 0, "b").startswith("nil"), "not nil")


# ---- OBJ reader -------------------------------------------------------------------

OBJ_TEXT = """# a square and a triangle
mtllib first.mtl
v 0 0 0
v 1.5 0 0
v 1.5 2.5e-1 -0.1
v -0 1 1E1
vt 0.25 0.75
vt 1 0
usemtl red
f 1/1 2/2 3/1 4/2
usemtl blue
f 1//3 3//3 4//3
usemtl red
f 4/2/1 2/1/1 1/0/1
f 1 2
f 1 2 -3
mtllib second.mtl
notv 9 9 9
"""


def test_obj_reader(tmp):
    path = os.path.join(tmp, "model.obj")
    with open(path, "w") as f:
        f.write(OBJ_TEXT)
    out = tool(tmp, "obj", path, 0, "o")
    check("obj names", out == "mtllib first.mtl\nmtllib second.mtl\nusemtl red\nusemtl blue\nok\n", out)
    v = floats(os.path.join(tmp, "o.v")).reshape(-1, 3)
    want = np.array([[0, 0, 0], [1.5, 0, 0], [1.5, 0.25, -0.1], [0, 1, 10]], dtype=np.float32)
    check("obj vertices", np.array_equal(v, want), repr(v))
    t = floats(os.path.join(tmp, "o.t")).reshape(-1, 2)
    check("obj texture coordinates", np.array_equal(t, np.array([[0, 0], [0.25, 0.75], [1, 0]], dtype=np.float32)), repr(t))
    with open(os.path.join(tmp, "o.i"), "rb") as f:
        tris = np.frombuffer(f.read(), dtype="<i4").reshape(-1, 7).tolist()
    check("obj triangles", tris == [[0, 1, 1, 2, 2, 1, 0], [0, 1, 2, 1, 3, 2, 0], [0, 0, 2, 0, 3, 0, 1],
                                    [3, 2, 1, 1, 0, 0, 0]], repr(tris))
    # axes -1 swaps the first and third coordinates
    tool(tmp, "obj", path, -1, "s")
    check("obj axes", np.array_equal(floats(os.path.join(tmp, "s.v")).reshape(-1, 3), want[:, ::-1]), "")

    for text, line in (("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 0 1 2\n", "obj error face 0.0 -1/3 0/2"),
                       ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/2 2 3\n", "obj error face 0.0 0/3 2/1"),
                       ("v 0 0 0\nv 1 0 0\nf 1 2 3 1\n", "obj error face 0.2 2/2 0/1"),
                       ("v 0 0 0\nf 1 2 99999999999999 1\n", "obj error face 0.1 1/1 0/1")):
        with open(path, "w") as f:
            f.write(text)
        out = tool(tmp, "obj", path, 0, "e")
        check("obj error %r" % text, out == line + "\nnil\n", out)


# ---- voxels -------------------------------------------------------------------------

def solid_cube():
    v = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
    f = [[0, 3, 1], [1, 3, 2], [0, 4, 7], [0, 7, 3], [4, 5, 6], [4, 6, 7], [5, 1, 2], [5, 2, 6],
         [2, 3, 6], [3, 7, 6], [0, 1, 5], [0, 5, 4]]
    return v[f] * 0.5 + 0.25  # half the unit cube, in its middle


def tetrahedron():
    v = np.array([[0.1, 0.1, 0.1], [0.9, 0.2, 0.15], [0.3, 0.85, 0.2], [0.4, 0.35, 0.9]])
    return v[[[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]]]


def torus(n=24, m=12, big=0.3, small=0.12):
    tris = []
    for i in range(n):
        for j in range(m):
            def p(a, b):
                u, w = 2 * math.pi * a / n, 2 * math.pi * b / m
                return (0.5 + (big + small * math.cos(w)) * math.cos(u),
                        0.5 + (big + small * math.cos(w)) * math.sin(u), 0.5 + small * math.sin(w))
            a, b, c, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
            tris += [(a, b, c), (a, c, d)]
    return np.array(tris)


def touches(t, lo, edge):
    """Whether the triangle keeps a point when clipped to the closed cube."""
    for a in range(3):
        if max(v[a] for v in t) < lo[a] or min(v[a] for v in t) > lo[a] + edge:
            return False
    poly = [list(v) for v in t]
    for plane in range(6):
        a, upper = plane // 2, plane & 1
        at = lo[a] + edge if upper else lo[a]
        side = (lambda p: at - p[a]) if upper else (lambda p: p[a] - at)
        out = []
        for i in range(len(poly)):
            p, q = poly[i], poly[(i + 1) % len(poly)]
            sp, sq = side(p), side(q)
            if sp >= 0:
                out.append(p)
            if (sp > 0 and sq < 0) or (sp < 0 and sq > 0):
                s = sp / (sp - sq)
                out.append([p[c] + s * (q[c] - p[c]) for c in range(3)])
        poly = out
        if not poly:
            return False
    return True


def reference_voxels(tris, depth):
    """The filled unit cells: cells the triangles touch (after the margin) and
    the empty space they enclose."""
    size = 1 << depth
    tris = [[[float(np.float32(c)) * size for c in v] for v in t] for t in tris]
    aligned = all(any(t[0][a] == t[1][a] == t[2][a] for a in range(3)) for t in tris)
    if aligned:
        moved = []
        for t in tris:
            e1 = [t[1][a] - t[0][a] for a in range(3)]
            e2 = [t[2][a] - t[0][a] for a in range(3)]
            n = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]
            ln = math.sqrt(sum(c * c for c in n))
            n = [c / ln for c in n] if ln > 0 else n
            centroid = [(t[0][a] + t[1][a] + t[2][a]) / 3 for a in range(3)]
            nt = []
            for v in t:
                d = [centroid[a] - v[a] for a in range(3)]
                ld = math.sqrt(sum(c * c for c in d))
                d = [c / ld for c in d] if ld > 0 else d
                nt.append([v[a] + (d[a] - n[a]) / 8 for a in range(3)])
            moved.append(nt)
        tris = moved
    else:
        lo = [min(v[a] for t in tris for v in t) for a in range(3)]
        hi = [max(v[a] for t in tris for v in t) for a in range(3)]
        tris = [[[lo[a] + 0.125 + (v[a] - lo[a]) * (hi[a] - lo[a] - 0.25) / (hi[a] - lo[a]) if hi[a] > lo[a] else v[a]
                  for a in range(3)] for v in t] for t in tris]
    filled = np.zeros((size,) * 3, bool)
    for t in tris:
        rng = [range(max(0, int(math.floor(min(v[a] for v in t))) - 1), min(size, int(math.floor(max(v[a] for v in t))) + 2))
               for a in range(3)]
        for x in rng[0]:
            for y in rng[1]:
                for z in rng[2]:
                    if not filled[x, y, z] and touches(t, (x, y, z), 1):
                        filled[x, y, z] = True
    outside = np.zeros_like(filled)
    queue = [(x, y, z) for x in range(size) for y in range(size) for z in range(size)
             if not filled[x, y, z] and min(x, y, z) == 0 or (not filled[x, y, z] and max(x, y, z) == size - 1)]
    for c in queue:
        outside[c] = True
    while queue:
        x, y, z = queue.pop()
        for dx, dy, dz in ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)):
            n = (x + dx, y + dy, z + dz)
            if all(0 <= c < size for c in n) and not filled[n] and not outside[n]:
                outside[n] = True
                queue.append(n)
    return ~outside


def leaves_as_cells(path, size):
    cells = np.zeros((size,) * 3, bool)
    count = 0
    with open(path) as f:
        for line in f:
            x, y, z, w, _ = map(int, line.split())
            check("leaf inside the cube", not cells[x:x + w, y:y + w, z:z + w].any(), line)
            cells[x:x + w, y:y + w, z:z + w] = True
            count += 1
    return cells, count


def admesh(path):
    out = subprocess.run(["admesh", path], capture_output=True, text=True).stdout
    def field(name):
        m = re.search(re.escape(name) + r"\s*:\s*([-\d.]+)", out)
        return float(m.group(1)) if m else None
    return {k: field(k) for k in ("Number of facets", "Total disconnected facets", "Backwards edges",
                                  "Normals fixed", "Degenerate facets", "Volume", "Number of parts")}


def assimp(path):
    out = subprocess.run(["assimp", "info", path, "-r"], capture_output=True, text=True).stdout
    faces = re.search(r"^Faces:\s*(\d+)", out, re.M)
    lo, hi = (re.search(r"^%s point\s*\(([^)]*)\)" % w, out, re.M) for w in ("Minimum", "Maximum"))
    point = lambda m: [float(c) for c in m.group(1).split()] if m else None
    return (int(faces.group(1)) if faces else None), point(lo), point(hi)


def obj_faces(path):
    """Faces of an OBJ file as lists of vertex numbers, and its vertices."""
    verts, faces = [], []
    with open(path) as f:
        for line in f:
            w = line.split()
            if w and w[0] == "v":
                verts.append(tuple(float(c) for c in w[1:4]))
            elif w and w[0] == "f":
                faces.append([int(r.split("/")[0]) for r in w[1:]])
    return verts, faces


def closed(faces):
    """Every directed edge is met once, and its reverse once: a closed, consistently wound surface."""
    edges = {}
    for f in faces:
        for i in range(len(f)):
            e = (f[i], f[(i + 1) % len(f)])
            edges[e] = edges.get(e, 0) + 1
    return all(n == 1 and edges.get((b, a)) == 1 for (a, b), n in edges.items())


def check_collada(name, path, size):
    r = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    check(name + " xmllint", r.returncode == 0, r.stderr[:500])
    ns = {"c": "http://www.collada.org/2005/11/COLLADASchema"}
    root = ET.parse(path).getroot()
    check(name + " version", root.get("version") == "1.4.1", root.get("version"))
    effects = {e.get("id") for e in root.iterfind(".//c:library_effects/c:effect", ns)}
    materials = root.findall(".//c:library_materials/c:material", ns)
    for m in materials:
        url = m.find("c:instance_effect", ns).get("url")
        check(name + " effect", url[1:] in effects, url)
    geometries = {g.get("id"): g for g in root.iterfind(".//c:library_geometries/c:geometry", ns)}
    check(name + " one geometry per material", len(geometries) == len(materials), "")
    total = 0
    for gid, g in geometries.items():
        arrays = {a.get("id"): a for a in g.iterfind(".//c:float_array", ns)}
        for a in arrays.values():
            values = a.text.split()
            check(name + " float_array count", len(values) == int(a.get("count")), gid)
        for acc in g.iterfind(".//c:accessor", ns):
            src = arrays[acc.get("source")[1:]]
            check(name + " accessor", int(acc.get("count")) * 3 == int(src.get("count")), gid)
        positions = len(arrays[gid + "-positions-array"].text.split()) // 3
        poly = g.find(".//c:polylist", ns)
        vcount = [int(c) for c in poly.find("c:vcount", ns).text.split()]
        p = [int(c) for c in poly.find("c:p", ns).text.split()]
        check(name + " polylist", len(vcount) == int(poly.get("count")) and sum(vcount) == len(p), gid)
        check(name + " indices", all(0 <= i < positions for i in p), gid)
        total += len(vcount)
    for inst in root.iterfind(".//c:instance_geometry", ns):
        check(name + " instance", inst.get("url")[1:] in geometries, inst.get("url"))
    return total


def check_fbx(name, path):
    """FBX 6.1 ASCII: balanced braces, and lists that agree with each other."""
    with open(path) as f:
        text = f.read()
    check(name + " header", text.startswith("; FBX 6.1.0 project file\n") and "\tFBXVersion: 6100\n" in text, "")
    depth = 0
    for line in text.split("\n"):
        depth += line.count("{") - line.count("}")
        check(name + " braces", depth >= 0, line)
    check(name + " braces", depth == 0, "unbalanced")
    get = lambda key: [int(float(c)) for c in re.search(r"\t%s: ([^\n]*)\n" % key, text).group(1).split(",") if c]
    verts = re.search(r"\tVertices: ([^\n]*)\n", text).group(1).split(",")
    check(name + " vertices", len(verts) % 3 == 0, "")
    index = get("PolygonVertexIndex")
    polygons, sizes, size = 0, [], 0
    for i in index:
        size += 1
        if i < 0:
            i = ~i
            polygons += 1
            sizes.append(size)
            size = 0
        check(name + " index", 0 <= i < len(verts) // 3, str(i))
    check(name + " last polygon ends", size == 0, "")
    check(name + " normals", len(get("Normals")) == 3 * polygons, "")
    mats = get("Materials")
    count = len(re.findall(r"\tMaterial: \"Material::mat\d+\"", text))
    check(name + " materials", len(mats) == polygons and all(0 <= m < count for m in mats), "")
    check(name + " definitions", re.search(r"\tCount: (\d+)\n", text).group(1) == str(count + 3), "")
    check(name + " connections", len(re.findall(r"\tConnect: ", text)) == count + 1, "")
    return polygons, sizes


def test_voxels(tmp):
    for name, tris, depth in (("cube", solid_cube(), 3), ("tetrahedron", tetrahedron(), 4), ("torus", torus(), 5)):
        m = stlmesh.Mesh(np.zeros(len(tris), dtype=stlmesh.Mesh.dtype))
        m.vectors[:] = tris
        path = os.path.join(tmp, name + ".stl")
        m.save(path, mode=stlmesh.stl.Mode.BINARY)
        out_base = os.path.join(tmp, name + "-out")
        out = tool(tmp, "vox", path, depth, out_base)
        check(name + " voxelised", out.endswith("ok\n"), out)
        if not out.endswith("ok\n"):
            continue
        size = 1 << depth
        want = reference_voxels(m.vectors, depth)
        got, leaves = leaves_as_cells(out_base + ".leaves", size)
        check(name + " voxels", np.array_equal(got, want),
              "%d cells, want %d; %d differ" % (got.sum(), want.sum(), (got != want).sum()))
        check(name + " leaves merged", leaves < got.sum() or got.sum() <= 1, "%d leaves" % leaves)

        # STL: watertight, normals agree with the winding, volume of the cells.
        a = admesh(out_base + ".stl")
        check(name + " stl watertight", a["Total disconnected facets"] == 0 and a["Backwards edges"] == 0, repr(a))
        check(name + " stl normals", a["Normals fixed"] == 0 and a["Degenerate facets"] == 0, repr(a))
        check(name + " stl volume", abs(a["Volume"] - want.sum()) < 1e-3 * want.sum(), repr(a))
        written = stlmesh.Mesh.from_file(out_base + ".stl", calculate_normals=False)
        check(name + " stl facets", len(written.vectors) == a["Number of facets"], "")
        cross = np.cross(written.vectors[:, 1] - written.vectors[:, 0], written.vectors[:, 2] - written.vectors[:, 0])
        unit = cross / np.linalg.norm(cross, axis=1)[:, None]
        check(name + " stl stored normals", np.allclose(unit, written.normals), "")

        # OBJ in fan mode is closed; both modes as assimp reads them.
        verts, faces = obj_faces(out_base + ".obj")
        check(name + " obj closed", closed(faces), "open edges")
        for suffix in (".obj", "-simple.obj"):
            verts, faces = obj_faces(out_base + suffix)
            count, lo, hi = assimp(out_base + suffix)
            check(name + suffix + " assimp faces", count == len(faces), "%r against %d" % (count, len(faces)))
            ours = np.array(verts)
            check(name + suffix + " assimp extent", lo == list(ours.min(axis=0)) and hi == list(ours.max(axis=0)),
                  "%r %r" % (lo, hi))
        # COLLADA: well formed, consistent, and the faces assimp reads.
        for suffix in (".dae", "-simple.dae"):
            total = check_collada(name + suffix, out_base + suffix, size)
            count, lo, hi = assimp(out_base + suffix)
            check(name + suffix + " assimp faces", count == total, "%r against %d" % (count, total))
        # The simple COLLADA file is scaled by 0.5, in millimetres.
        _, lo, hi = assimp(out_base + "-simple.dae")
        _, flo, fhi = assimp(out_base + "-simple.obj")
        check(name + " dae scale", hi is not None and fhi is not None and abs(max(hi) - max(fhi) * 0.0005) < 1e-6,
              "%r %r" % (hi, fhi))
        # FBX: structure, and as many polygons as the OBJ of the same mode.
        for suffix, objfile in ((".fbx", ".obj"), ("-simple.fbx", "-simple.obj")):
            polygons, sizes = check_fbx(name + suffix, out_base + suffix)
            check(name + suffix + " polygons", polygons == len(obj_faces(out_base + objfile)[1]), "")


def test_texture(tmp):
    """objOctoization samples the texture under each cell."""
    from PIL import Image
    im = Image.new("RGB", (2, 2))
    im.putpixel((0, 0), (0x13, 0x57, 0x9B))  # low bits cleared: 0x10 0x50 0x98
    im.putpixel((1, 0), (255, 0, 0))
    im.putpixel((0, 1), (0, 255, 0))
    im.putpixel((1, 1), (0, 0, 255))
    png = os.path.join(tmp, "texture.png")
    im.save(png)
    cube = solid_cube()
    lines = []
    for t in cube:
        lines += ["v %r %r %r" % tuple(v) for v in t]
    lines.append("vt 0.25 0.75")  # column 0, row 0 from the top
    for i in range(len(cube)):
        lines.append("f %d/1 %d/1 %d/1" % (3 * i + 1, 3 * i + 2, 3 * i + 3))
    path = os.path.join(tmp, "textured.obj")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = tool(tmp, "tex", path, 3, png, os.path.join(tmp, "tex"))
    check("texture", out.endswith("ok\n"), out)
    if out.endswith("ok\n"):
        with open(os.path.join(tmp, "tex.leaves")) as f:
            colours = {int(line.split()[4]) for line in f}
        check("texture colour", colours == {0x105098}, repr(colours))


with tempfile.TemporaryDirectory() as tmp:
    test_stl_reader(tmp)
    test_obj_reader(tmp)
    test_voxels(tmp)
    test_texture(tmp)

for f in failures:
    print(f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
