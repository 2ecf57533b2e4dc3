#!/usr/bin/env python3
"""Image files through the real vlt against tools no one here wrote: files
made by Python's PIL, ImageMagick and cjpeg are decoded by bitmapFromFile
and compared pixel by pixel with what PIL (or djpeg) reads; bitmapFromGif's
frames are checked against PIL; what bitmapToPng, bitmapToJpg and
bitmapToGif write is read back by PIL.

usage: images_test.py VLT"""
import os
import struct
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:  # another Python first on PATH: Debian's has python3-pil
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

CONVERT = "/usr/bin/convert"  # ImageMagick's, not a stand-in earlier on PATH
JPEG_TOLERANCE = 0  # the same library decodes both ways: no difference allowed
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))


def rgba_pixels(im):
    im = im.convert("RGBA")
    return [(r << 16 | g << 8 | b, a) for r, g, b, a in im.getdata()]


def gradient(w, h, alpha=False):
    im = Image.new("RGBA" if alpha else "RGB", (w, h))
    for y in range(h):
        for x in range(w):
            c = ((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * y * 13 + 7) % 256)
            im.putpixel((x, y), c + (((x + y) * 29) % 256,) if alpha else c)
    return im


def bmp_1bit(path, w, h, colours, bits_rows):
    """A 1-bit BMP with the given two-colour table ((r, g, b) pairs)."""
    row_size = ((w + 7) // 8 + 3) & ~3
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    data = b""
    for row in reversed(bits_rows):
        bits = 0
        for i, v in enumerate(row):
            bits |= v << (7 - i % 8) << 8 * (row_size - 1 - i // 8)
        data += bits.to_bytes(row_size, "big")
    offset = 14 + 40 + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 1, 0, len(data), 2835, 2835, 2, 0)
    with open(path, "wb") as f:
        f.write(header + info + table + data)


def top_down(src, dst):
    """The same 24-bit BMP stored top-down (negative height)."""
    data = bytearray(open(src, "rb").read())
    offset, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    row = ((w * 3) + 3) & ~3
    rows = [data[offset + i * row: offset + (i + 1) * row] for i in range(h)]
    struct.pack_into("<i", data, 22, -h)
    data[offset:offset + h * row] = b"".join(reversed(rows))
    open(dst, "wb").write(data)


def run_vlt(vlt, body, tmp):
    path = os.path.join(tmp, "images.vlt")
    with open(path, "w") as f:
        f.write("fun dump b = if b == nil then (Secholn \"nil\"; 0) else (Iecho bitmapW b; Secho \"x\"; "
                "Iecholn bitmapH b; for y = 0 ; y < bitmapH b do for x = 0 ; x < bitmapW b do "
                "(Iecho bitmapGet b x y; Secho \",\"; Iecholn bitmapGetAlpha b x y); 0);;\n"
                "fun main =\n" + body + "\n0;;\n")
    run = subprocess.run([vlt, path], capture_output=True, text=True, env={"VELTA_LOG": "errors"})
    if run.returncode != 0:
        print(run.stdout[-2000:], run.stderr[-2000:])
        sys.exit(1)
    return run.stdout.splitlines()[2:]


def main():
    vlt = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        p = lambda name: os.path.join(tmp, name)  # noqa: E731
        g = gradient(11, 7)
        ga = gradient(9, 6, alpha=True)
        # name -> (file, expected pixels or None for "refused", compare alpha)
        cases = []
        g.save(p("rgb24.bmp"))
        cases.append(("bmp 24-bit bottom-up", "rgb24.bmp", [(c, 255) for c, _ in rgba_pixels(g)]))
        top_down(p("rgb24.bmp"), p("topdown.bmp"))
        cases.append(("bmp 24-bit top-down", "topdown.bmp", [(c, 255) for c, _ in rgba_pixels(g)]))
        g.quantize(16).save(p("pal8.bmp"))
        cases.append(("bmp 8-bit", "pal8.bmp", [(c, 0) for c, _ in rgba_pixels(g.quantize(16))]))
        bmp_1bit(p("mono.bmp"), 10, 2, [(255, 0, 0), (0, 0, 255)], [[1, 0] * 5, [0, 0, 1] * 3 + [1]])
        cases.append(("bmp 1-bit with its table", "mono.bmp",
                      [(0x0000FF if v else 0xFF0000, 255) for v in [1, 0] * 5 + [0, 0, 1] * 3 + [1]]))
        with open(p("short.bmp"), "wb") as f:
            f.write(open(p("rgb24.bmp"), "rb").read()[:-10])
        cases.append(("bmp shorter than its rows", "short.bmp", None))
        g.save(p("rgb.png"))
        cases.append(("png rgb", "rgb.png", rgba_pixels(g)))
        ga.save(p("rgba.png"))
        cases.append(("png rgba", "rgba.png", rgba_pixels(ga)))
        g.convert("L").save(p("gray.png"))
        cases.append(("png gray", "gray.png", rgba_pixels(g.convert("L"))))
        g.quantize(8).save(p("palette.png"))
        cases.append(("png palette", "palette.png", rgba_pixels(g.quantize(8))))
        g.save(p("trns.png"), transparency=g.getpixel((3, 2)))
        cases.append(("png rgb with tRNS", "trns.png", rgba_pixels(Image.open(p("trns.png")))))
        subprocess.run([CONVERT, p("rgb.png"), "-depth", "16", "-interlace", "PNG", "PNG48:" + p("deep.png")], check=True)
        cases.append(("png 16-bit interlaced", "deep.png", rgba_pixels(Image.open(p("deep.png")))))
        g.quantize(32).save(p("single.gif"))
        cases.append(("gif", "single.gif", rgba_pixels(Image.open(p("single.gif")))))
        subprocess.run([CONVERT, p("rgb.png"), "-colors", "16", "-interlace", "GIF", p("interlaced.gif")], check=True)
        cases.append(("gif interlaced", "interlaced.gif", rgba_pixels(Image.open(p("interlaced.gif")))))
        subprocess.run([CONVERT, p("rgb.png"), p("rgb.ppm")], check=True)
        subprocess.run(["cjpeg", "-quality", "85", "-outfile", p("photo.jpg"), p("rgb.ppm")], check=True)
        subprocess.run(["djpeg", "-ppm", "-outfile", p("photo.ppm"), p("photo.jpg")], check=True)
        cases.append(("jpeg (djpeg's pixels)", "photo.jpg", rgba_pixels(Image.open(p("photo.ppm")))))
        subprocess.run(["cjpeg", "-grayscale", "-outfile", p("gray.jpg"), p("rgb.ppm")], check=True)
        subprocess.run(["djpeg", "-pnm", "-outfile", p("gray.pgm"), p("gray.jpg")], check=True)
        cases.append(("jpeg gray (djpeg's pixels)", "gray.jpg", rgba_pixels(Image.open(p("gray.pgm")))))
        # Two images: the first with a graphic-control extension (index 0
        # transparent), the second without one and with its own table, whose
        # index 0 is red. Its pixel is painted red; the first image's white
        # stays. PIL composes the same.
        two = b"GIF89a" + bytes([2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255])
        two += bytes([0x21, 0xF9, 4, 1, 0, 0, 0, 0])
        two += bytes([0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0])
        two += bytes([0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 255, 0, 0, 0, 255, 0, 2, 2, 0x44, 0x01, 0]) + b";"
        open(p("two.gif"), "wb").write(two)
        composed = Image.open(p("two.gif"))
        composed.seek(1)
        cases.append(("gif: a control extension for one image, each image its own table", "two.gif",
                      rgba_pixels(composed)))
        with open(p("junk.bin"), "wb") as f:
            f.write(b"BM" + bytes(100))
        cases.append(("no decoder accepts", "junk.bin", None))

        # Animation: three frames with their own positions, delays and disposal;
        # the second is transparent and has black in its table.
        frames = [Image.new("P", (6, 5)) for _ in range(3)]
        frames[0].putpalette([0, 0, 0, 200, 10, 10] + [0] * 762)
        for x in range(6): frames[0].putpixel((x, x % 5), 1)
        frames[0].info["transparency"] = 0
        anim = [f.convert("RGB") for f in frames]
        anim[1].paste((50, 60, 70), (1, 1, 4, 3))
        anim[2].paste((9, 9, 9), (0, 0, 6, 5))
        anim[0].save(p("anim.gif"), save_all=True, append_images=anim[1:], duration=[70, 120, 30],
                     disposal=[1, 2, 0], loop=0, transparency=0)

        # Encoders: written by vlt, read back by PIL.
        ga.save(p("source.png"))
        body = []
        for _, name, _ in cases:
            body.append("dump bitmapFromFile \"%s\";" % p(name))
        body.append("dump bitmapFromData \"%s\";" % "".join("\\%d" % b for b in open(p("rgb24.bmp"), "rb").read()[:60]))
        body.append("let bitmapFromFile \"%s\" -> src in (" % p("source.png") +
                    "save bitmapToPng src 1 \"%s\"; save bitmapToPng src 0 \"%s\";" % (p("out_a.png"), p("out.png")) +
                    "save bitmapToJpg src nil \"%s\"; save bitmapToJpg src 100 \"%s\";" % (p("out75.jpg"), p("out100.jpg")) +
                    "save bitmapToGif src [0 0 0] :: [255 255 255] :: [200 0 0] :: nil 2 1 \"%s\";" % p("out_pal.gif") +
                    "save bitmapToGif src nil 8 0 \"%s\";" % p("out_q.gif") +
                    "save bitmapToGif src nil 0 0 \"%s\";" % p("out_1.gif") +
                    "dump src);")
        body.append("let bitmapFromGif \"%s\" -> [w h bg frames] in (" % p("anim.gif") +
                    "Iecho w; Secho \" \"; Iecho h; Secho \" \"; Iecholn bg;" +
                    "for f in frames do let f -> [b x y key disposal delay] in (" +
                    "Iecho x; Secho \" \"; Iecho y; Secho \" \"; Iecho key; Secho \" \"; Iecho disposal; "
                    "Secho \" \"; Iecholn delay; dump b));")
        lines = run_vlt(vlt, "\n".join(body), tmp)

        # In order: the case dumps, the one from data, the source, then the animation.
        consumed = lines
        i = 0

        def take_dump():
            nonlocal i
            if consumed[i] == "nil":
                i += 1
                return None
            w, h = map(int, consumed[i].split("x"))
            px = [tuple(map(int, l.split(","))) for l in consumed[i + 1:i + 1 + w * h]]
            i += 1 + w * h
            return (w, h, px)
        for name, _, want in cases:
            got = take_dump()
            if want is None:
                check(name, got is None, "decoded, should be refused")
            else:
                check(name, got is not None and got[2] == want,
                      "got %s" % (None if got is None else [d for d in zip(got[2], want) if d[0] != d[1]][:3]))
        check("bitmapFromData of a cut BMP", take_dump() is None, "decoded")
        src = take_dump()
        check("png rgba source", src and src[2] == rgba_pixels(ga))
        # Animation against gifsicle's account of the file.
        w, h, bg = map(int, consumed[i].split()); i += 1
        check("gif screen", (w, h) == (6, 5), (w, h))
        info = subprocess.run(["gifsicle", "--info", p("anim.gif")], capture_output=True, text=True).stdout
        images = info.split("+ image #")[1:]
        check("gif frame count", len(images) == 3, len(images))
        pil = Image.open(p("anim.gif"))
        for n, text in enumerate(images):
            x, y, key, disposal, delay = map(int, consumed[i].split()); i += 1
            frame = take_dump()
            words = text.split()
            at = words[words.index("at") + 1] if "at" in words else "0,0"
            check("frame %d position" % n, "%d,%d" % (x, y) == at, ((x, y), at))
            size = words[1]
            check("frame %d size" % n, frame and "%dx%d" % (frame[0], frame[1]) == size, size)
            want_delay = int(round(float(words[words.index("delay") + 1].rstrip("s")) * 100)) if "delay" in words else -1
            check("frame %d delay" % n, delay == want_delay, (delay, want_delay))
            names = {"asis": 1, "background": 2, "previous": 3}
            want_disposal = names.get(words[words.index("disposal") + 1], 0) if "disposal" in words else 0
            check("frame %d disposal" % n, disposal == want_disposal, (disposal, want_disposal))
            check("frame %d key" % n, (key >= 0) == ("transparent" in words), key)
            if n == 0:
                # Black is in the table, red 1 is not: the key is 0x010000.
                check("frame 0 key colour", key == 0x010000, hex(key))
                pal = pil.getpalette()
                want0 = [((key, 0) if v == pil.info["transparency"] else
                          (pal[3 * v] << 16 | pal[3 * v + 1] << 8 | pal[3 * v + 2], 255)) for v in pil.getdata()]
                check("frame 0 pixels", frame and frame[2] == want0, frame and frame[2][:4])

        # Encoder output read back.
        want = rgba_pixels(ga)
        check("png with alpha", rgba_pixels(Image.open(p("out_a.png"))) == want)
        check("png without alpha", rgba_pixels(Image.open(p("out.png"))) == [(c, 255) for c, _ in want])
        check("png kinds", (Image.open(p("out_a.png")).mode, Image.open(p("out.png")).mode) == ("RGBA", "RGB"))
        # The JPEG encoder is libjpeg's with its defaults: cjpeg at the same
        # quality on the same pixels decodes to the same image.
        Image.open(p("source.png")).convert("RGB").save(p("source.ppm"))
        for name, quality in (("out75.jpg", "75"), ("out100.jpg", "100")):
            subprocess.run(["cjpeg", "-quality", quality, "-outfile", p("c" + name), p("source.ppm")], check=True)
            ours, theirs = rgba_pixels(Image.open(p(name))), rgba_pixels(Image.open(p("c" + name)))
            check(name + " as cjpeg's", ours == theirs, [d for d in zip(ours, theirs) if d[0] != d[1]][:3])
        q75, q100 = os.path.getsize(p("out75.jpg")), os.path.getsize(p("out100.jpg"))
        check("jpeg quality 100 larger than nil (75)", q100 > q75, (q75, q100))
        pal = Image.open(p("out_pal.gif"))
        raw = open(p("out_pal.gif"), "rb").read()
        # Header 13 bytes, 4 table entries, then the image descriptor's flags.
        check("gif with palette: 4 entries, interlaced", len(pal.getpalette()) // 3 == 4 and raw[13 + 12 + 9] & 0x40,
              (len(pal.getpalette()), raw[13 + 12 + 9]))
        palette = [(0, 0, 0), (255, 255, 255), (200, 0, 0), (0, 0, 0)]
        nearest = [min(range(4), key=lambda k: (sum(abs(((c >> s) & 255) - palette[k][2 - j]) for j, s in enumerate((0, 8, 16))), k))
                   for c, _ in want]
        got_idx = list(pal.getdata())
        check("gif nearest entries", got_idx == nearest, [(a, b) for a, b in zip(got_idx, nearest) if a != b][:3])
        q = Image.open(p("out_q.gif"))
        check("gif quantised: 256 entries, GIF87a", len(q.getpalette()) // 3 == 256 and open(p("out_q.gif"), "rb").read(6) == b"GIF87a")
        one = Image.open(p("out_1.gif"))
        check("gif of bits 0 has 2 colours", len(one.getpalette()) // 3 == 2, len(one.getpalette()))
    if failures:
        print("\n".join(failures))
        print("0 passed, %d failed" % len(failures))
        return 1
    print("images: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
