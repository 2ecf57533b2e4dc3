#!/usr/bin/env python3
"""Camera capture through the real vlt and the test-pattern source
(VELTA_FAKE_CAMERA=WxH): frames reach the callback with the pattern's pixels
converted as bitmapYuv2Rgb converts them, clipped to the bitmap; stopping
and starting again works; no callback follows camStop; a bitmap destroyed
mid-stream stops the callbacks without harm.

usage: camera_test.py VLT"""
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:  # another Python first on PATH: Debian's has python3-pil
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

VLT = sys.argv[1]
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))
    return ok


def run(tmp, name, source, fake="20x6", stress=False):
    path = os.path.join(tmp, name + ".vlt")
    with open(path, "w") as f:
        f.write(source)
    env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    env.pop("VELTA_LOG", None)
    env.pop("VELTA_FAKE_CAMERA", None)
    if fake:
        env["VELTA_FAKE_CAMERA"] = fake
    if stress:
        env["VELTA_GC_STRESS"] = "1"
    p = subprocess.run([VLT, path], cwd=tmp, env=env, capture_output=True, timeout=300)
    check(name + " status", p.returncode == 0, "status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))
    out = p.stdout.decode("latin-1").split("\n", 2)
    return (out[2] if len(out) == 3 else ""), p.stderr.decode("latin-1")


# The YUV to RGB products of the bitmap package: U and V against 128, truncated.
FROM_U = (1.7721604, -0.3436954, -0.0009267)
FROM_V = (0.0009902, -0.714169, 1.4016868)


def rgb(y, u, v):
    """(red, green, blue) of one pixel, channel k = 0 blue, 1 green, 2 red."""
    out = []
    for k in range(3):
        out.append(min(255, max(0, y + int(FROM_U[k] * (u - 128)) + int(FROM_V[k] * (v - 128)))))
    return out[2], out[1], out[0]


def pattern_pixel(x, y, n):
    luma = (x + 2 * y + 3 * n) & 255
    u = (64 + 4 * (x & ~1) + n) & 255
    v = (192 - 4 * y + 2 * n) & 255
    return rgb(luma, u, v)


def frame_number(name, path, w, h, fw, fh, erase):
    """The frame n whose pattern the image holds (clipped to fw x fh), or None."""
    im = Image.open(path).convert("RGBA")
    check(name + " size", im.size == (w, h), str(im.size))
    px = im.load()
    for y in range(fh, h):
        for x in range(w):
            check(name + " rows below the frame", px[x, y] == erase + (255,), "%s at %d,%d" % (px[x, y], x, y))
    for n in range(256):
        if all(px[x, y] == pattern_pixel(x, y, n) + (255,) for y in range(min(h, fh)) for x in range(min(w, fw))):
            return n
    check(name + " pattern", False, "no frame of the pattern gives %s" % path)
    return None


with tempfile.TemporaryDirectory() as tmp:
    # Frames land in a bitmap wider (the frame is clipped) and taller (the
    # rows below stay) than the source; stop and start again from the callback.
    frames = """
var n = 0;;
var b = nil;;
var second = 0;;
fun again c =
  set second = second + 1;
  save (bitmapToPng b 1) strcat "again" strcat (itoa second) ".png";
  if second == 2 then (camStop c; 0) else 0;;
fun got c =
  set n = n + 1;
  save (bitmapToPng b 1) strcat "frame" strcat (itoa n) ".png";
  if n == 3 then (
    camStop c;
    Iecholn (camStart 0 b #again 5) != nil;
    0)
  else 0;;
fun main =
  let camList -> l in (Iecholn listlen l; for d in l do (Secholn hd d; Secholn hd tl d));
  set b = bitmapErase (bitmapCreate 16 8) 0x123456;
  Iecholn (camStart 0 nil #got 10) == nil;
  Iecholn (camStart 7 b #got 10) == nil;
  Iecholn (camStart 0 b #got 5) != nil;
  0;;
"""
    for stress in (False, True):
        name = "frames" + (" stress" if stress else "")
        for f in os.listdir(tmp):
            if f.endswith(".png"):
                os.remove(os.path.join(tmp, f))
        out, err = run(tmp, "frames", frames, stress=stress)
        check(name + " output", out == "1\nVelta test pattern\n20x6 YUYV\n1\n1\n1\n1\n", out)
        check(name + " bad index", "camError : -2\n" in err, err[-1000:])
        seen = []
        for k in (1, 2, 3):
            path = os.path.join(tmp, "frame%d.png" % k)
            if check(name + " frame %d" % k, os.path.exists(path)):
                seen.append(frame_number(name, path, 16, 8, 20, 6, (0x12, 0x34, 0x56)))
        check(name + " frames in order", len(seen) == 3 and None not in seen and seen == sorted(seen) and
              len(set(seen)) == 3, str(seen))
        for k in (1, 2):
            path = os.path.join(tmp, "again%d.png" % k)
            if check(name + " restarted frame %d" % k, os.path.exists(path)):
                frame_number(name + " restart", path, 16, 8, 20, 6, (0x12, 0x34, 0x56))

    # After camStop no callback arrives, even for a frame posted before it;
    # a bitmap destroyed mid-stream ends the callbacks; the loop ends with
    # the last camera stopped.
    out, err = run(tmp, "stops", """
var calls = 0;;
var late = 0;;
var stopped = 0;;
var destroyed = 0;;
var cams = nil;;
var b2 = nil;;
fun once c = if stopped then (set late = late + 1; 0) else (set stopped = 1; camStop c; 0);;
fun counted c = set calls = calls + 1; if calls == 2 then (bitmapDestroy b2; set destroyed = calls; 0) else 0;;
fun finish t =
  timerStop t;
  for c in cams do camStop c;
  Iecholn late;
  Iecholn calls - destroyed;
  0;;
fun main =
  set b2 = bitmapCreate 8 4;
  set cams = (camStart 0 (bitmapCreate 8 4) #once 1) :: (camStart 0 b2 #counted 1) :: nil;
  timerStart 300 #finish;
  0;;
""", fake="8x4")
    check("stops output", out == "0\n0\n", out)
    check("stops forget lines", err.count("kill cam ") == 2, err[-1500:])

    # Without a fake source (and without devices here) the list is empty.
    out, err = run(tmp, "none", "fun main = Iecholn listlen camList; 0;;", fake=None)
    check("no cameras", out == "0\n" or os.path.exists("/dev/video0"), out)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
