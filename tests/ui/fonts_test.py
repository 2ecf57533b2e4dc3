#!/usr/bin/env python3
"""System fonts through the real vlt against FreeType as PIL drives it: a
font Debian ships (DejaVu Sans, found by name through fontconfig) is
measured and drawn into bitmaps, and the heights, widths and every pixel's
coverage must equal what PIL's ImageFont gives for the same file and em size.

usage: fonts_test.py VLT"""
import os
import struct
import subprocess
import sys
import tempfile

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:  # another Python first on PATH: Debian's has python3-pil
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

DIR = "/usr/share/fonts/truetype/dejavu/"
SANS, BOLD = DIR + "DejaVuSans.ttf", DIR + "DejaVuSans-Bold.ttf"
EMS = [12, 20, 33]
# Single-byte texts are Latin-1; a tab is measured to the next stop.
TEXTS = ["A", "Hello, world", "AVAVA", "\xe9t\xe9 \xe0 \xbf?", ""]
UTF8 = "\u03a9\u03bb\u03c6\u0430 \u2192 \u20ac"
UTF16 = "x\U0001f600y"  # a surrogate pair is one character, the face's missing glyph
W, H = 150, 50
failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


def vlt_string(text, encoding):
    return '"' + "".join("\\%d" % b for b in text.encode(encoding)) + '"'


def os2_average(path):
    """xAvgCharWidth and unitsPerEm from the file's own tables."""
    data = open(path, "rb").read()
    tables = {}
    for i in range(struct.unpack_from(">H", data, 4)[0]):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        tables[tag] = offset
    return struct.unpack_from(">h", data, tables[b"OS/2"] + 2)[0], struct.unpack_from(">H", data, tables[b"head"] + 18)[0]


def pil_draw(font, x, y, text):
    """Each character at its pen position, with no kerning (as the system
    font measures), coverage in 0 to 255."""
    im = Image.new("L", (W, H))
    d = ImageDraw.Draw(im)
    for c in text:
        d.text((x, y), c, font=font, fill=255)
        x += int(font.getlength(c))
    return list(im.getdata())


def main():
    vlt = sys.argv[1]
    body = []
    for em in EMS:
        body.append('let fontCreate "DejaVu Sans" (-%d) 0 -> f in (Iecholn fontH f; Iecholn fontW f; ' % em +
                    " ".join("Iecholn fontStringW f %s;" % vlt_string(t, "latin-1") for t in TEXTS) +
                    "Iecholn fontStringW8 f %s; Iecholn fontStringW16 f %s; Iecholn fontStringH16 f %s; 0);" % (
                        vlt_string(UTF8, "utf-8"), vlt_string(UTF16, "utf-16-le"), vlt_string(UTF16, "utf-16-le")))
    # Drawn white on opaque black: the red byte is the coverage.
    draws = [("regular 20", '"DejaVu Sans" (-20) 0', 3, 4, 0, "Hag\xe9!"),
             ("bold 33", '"DejaVu Sans" (-33) FONT_BOLD', 2, 2, 0, "Wjq"),
             ("right and baseline", '"DejaVu Sans" (-20) 0', 140, 30, "ALIGN_RIGHT|ALIGN_BASELINE", "Fly"),
             ("clipped left and top", '"DejaVu Sans" (-33) 0', -7, -9, 0, "Tg")]
    for _, font, x, y, align, text in draws:
        body.append("let fontCreate %s -> f in let bitmapCreate %d %d -> b in (bitmapErase b 0; "
                    "bitmapText b (%d) (%d) %s %s f 0xFFFFFF 0; for y = 0 ; y < %d do (for x = 0 ; x < %d do "
                    "(Iecho (bitmapGet b x y) >> 16; Secho \" \"); Secholn \"\"); 0);"
                    % (font, W, H, x, y, align, vlt_string(text, "latin-1"), H, W))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "fonts.vlt")
        with open(path, "w") as f:
            f.write("fun main =\n" + "\n".join(body) + "\n0;;\n")
        run = subprocess.run([vlt, path], capture_output=True, text=True, env={"VELTA_LOG": "errors"})
    if run.returncode != 0:
        print(run.stdout[-2000:], run.stderr[-2000:])
        return 1
    out = run.stdout.splitlines()[2:]  # past "home=" and "guid="
    avg_units, upem = os2_average(SANS)
    for em in EMS:
        font = ImageFont.truetype(SANS, em, layout_engine=ImageFont.Layout.BASIC)
        ascent, descent = font.getmetrics()
        width = lambda t: sum(int(font.getlength(c)) for c in t)  # noqa: E731
        check("em %d fontH" % em, int(out.pop(0)), ascent + descent)
        average = int(out.pop(0))
        if abs(average - avg_units * em / upem) > 1:
            failures.append("em %d fontW: %d, the face's average is %.2f" % (em, average, avg_units * em / upem))
        for t in TEXTS:
            check("em %d width of %r" % (em, t), int(out.pop(0)), width(t))
        check("em %d UTF-8 width" % em, int(out.pop(0)), width(UTF8))
        check("em %d UTF-16 width" % em, int(out.pop(0)), width(UTF16))
        check("em %d UTF-16 height" % em, int(out.pop(0)), ascent + descent)
    for name, style, x, y, align, text in draws:
        got = [int(v) for _ in range(H) for v in out.pop(0).split()]
        font = ImageFont.truetype(BOLD if "BOLD" in style else SANS, 33 if "33" in style else 20,
                                  layout_engine=ImageFont.Layout.BASIC)
        if align:
            x -= sum(int(font.getlength(c)) for c in text)
            y -= font.getmetrics()[0]
        want = pil_draw(font, x, y, text)
        if got != want:
            bad = [i for i in range(len(got)) if got[i] != want[i]]
            failures.append("%s: %d pixels differ, first at (%d, %d): %d, want %d"
                            % (name, len(bad), bad[0] % W, bad[0] // W, got[bad[0]], want[bad[0]]))
        elif sum(got) < 255 * 20:
            failures.append("%s: hardly anything drawn" % name)
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
