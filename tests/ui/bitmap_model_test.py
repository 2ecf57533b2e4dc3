#!/usr/bin/env python3
"""Drawing and transfer natives against a small model of their integer
formulas: each case draws on 7 x 5 bitmaps of known pixels through the real
vlt, which prints every pixel, and the model computes the same pixels here.

usage: bitmap_model_test.py VLT"""
import subprocess
import sys
import tempfile

import math
import struct

W, H = 7, 5


def f32(v):
    """Rounds to single precision: each operation done in double and rounded
    gives the single-precision result for + - * / and sqrt."""
    return struct.unpack("f", struct.pack("f", v))[0]


def pattern(seed, w=W, h=H):
    """Pixels (0xAARRGGBB words) of a reproducible pattern."""
    out = []
    x = seed * 7919 + 17
    for _ in range(w * h):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(((x >> 3) & 0xFFFFFF) | (((x >> 11) & 0xFF) << 24))
    return out


class Bm:
    def __init__(self, w, h, pixels):
        self.w, self.h, self.p = w, h, list(pixels)

    def get(self, x, y):
        return self.p[y * self.w + x]

    def set(self, x, y, v):
        self.p[y * self.w + x] = v & 0xFFFFFFFF


def put(b, x, y, colour):
    if 0 <= x < b.w and 0 <= y < b.h:
        p = b.get(x, y)
        if colour >= 0x1000000 or colour < 0:
            b.set(x, y, (p & 0xFFFFFF) | ((colour & 0xFF) << 24))
        else:
            b.set(x, y, (p & 0xFF000000) | colour)


def hline(b, x1, x2, y, c):
    for x in range(min(x1, x2), max(x1, x2) + 1):
        put(b, x, y, c)


def vline(b, x, y1, y2, c):
    for y in range(min(y1, y2), max(y1, y2) + 1):
        put(b, x, y, c)


def trunc(v):
    return int(v)


def move_end(a1, b1, a2, b2, to):
    b1 += trunc(f32(f32(f32(to - a1) * f32(b2 - b1)) / f32(a2 - a1)))
    return to, b1


def line(b, x1, y1, x2, y2, c):
    r, btm = b.w - 1, b.h - 1
    if x1 < 0 and x2 < 0: return
    if x1 < 0: x1, y1 = move_end(x1, y1, x2, y2, 0)
    if x2 < 0: x2, y2 = move_end(x2, y2, x1, y1, 0)
    if x1 > r and x2 > r: return
    if x1 > r: x1, y1 = move_end(x1, y1, x2, y2, r)
    if x2 > r: x2, y2 = move_end(x2, y2, x1, y1, r)
    if y1 < 0 and y2 < 0: return
    if y1 < 0: y1, x1 = move_end(y1, x1, y2, x2, 0)
    if y2 < 0: y2, x2 = move_end(y2, x2, y1, x1, 0)
    if y1 > btm and y2 > btm: return
    if y1 > btm: y1, x1 = move_end(y1, x1, y2, x2, btm)
    if y2 > btm: y2, x2 = move_end(y2, x2, y1, x1, btm)
    adx, ady = abs(x2 - x1), abs(y2 - y1)
    if adx < ady:
        if y1 > y2: x1, y1, x2, y2 = x2, y2, x1, y1
        step, e, x = (1 if x2 > x1 else -1), ady >> 1, x1
        for y in range(y1, y2 + 1):
            put(b, x, y, c)
            e += adx
            if e > ady: x += step; e -= ady
    else:
        if x1 > x2: x1, y1, x2, y2 = x2, y2, x1, y1
        step, e, y = (1 if y2 > y1 else -1), adx >> 1, y1
        for x in range(x1, x2 + 1):
            put(b, x, y, c)
            e += ady
            if e > adx: y += step; e -= adx


def box(b, x, y, w, h, c):
    if w > 0 and h > 0:
        hline(b, x, x + w - 1, y, c); hline(b, x, x + w - 1, y + h - 1, c)
        vline(b, x, y, y + h - 1, c); vline(b, x + w - 1, y, y + h - 1, c)


def boxf(b, x, y, w, h, c):
    if w > 0:
        for r in range(y, y + h): hline(b, x, x + w - 1, r, c)


def boxm(b, x, y, w, h, c1, c2, level):
    if w <= 0 or h <= 0: return
    for r in range(y, y + h):
        if not 0 <= r < b.h: continue
        alt = (r & 1) and 1 <= level <= 3
        if alt or level == 2:
            on_odd, on_even = (c1, c2) if alt else (c2, c1)
            for cx in range(max(x, 0), min(x + w, b.w)):
                p = b.get(cx, r)
                b.set(cx, r, (p & 0xFF000000) | ((on_odd if cx & 1 else on_even) & 0xFFFFFF))
        else:
            hline(b, x, x + w - 1, r, c2 if level < 2 else c1)


def half(rx, ry, i):
    g = f32(f32(ry - i) - 0.5)
    q = f32(1.0 - f32(f32(g * g) / f32(ry * ry)))
    return f32(rx * f32(math.sqrt(max(q, 0.0))))


def circlef(b, x, y, w, h, c):
    if w <= 0: return
    ry, rx = f32(f32(h - f32(0.1)) * 0.5), f32(f32(w - f32(0.1)) * 0.5)
    for i in range(h):
        k = half(rx, ry, i)
        hline(b, x + trunc(f32(rx - k)), x + trunc(f32(rx + k)), y + i, c)


def circle(b, x, y, w, h, c):
    if w <= 0 or h <= 0: return
    ry, rx = f32(f32(h - f32(0.1)) * 0.5), f32(f32(w - f32(0.1)) * 0.5)
    prev = f32(-1)

    def span(row, a, z):
        if z != a: z += -1 if z > a else 1
        hline(b, x + a, x + z, row, c)
    for i in range(h):
        k = f32(0) if i == h - 1 else half(rx, ry, i)
        span(y + i, trunc(f32(rx + k)), trunc(f32(rx + prev)))
        span(y + i, trunc(f32(rx - k)), trunc(f32(rx - prev)))
        prev = k


def clip(places, w, h):
    """places: [bitmap, x, y] lists, the target first; returns (w, h) or None."""
    if w <= 0 or h <= 0: return None
    for b, x, y in places:
        if x >= b.w or y >= b.h: return None
    for b, x, y in places:
        w, h = min(w, b.w - x), min(h, b.h - y)
    for i in range(len(places)):
        if places[i][1] < 0:
            cut = -places[i][1]
            for p in places: p[1] += cut
            w -= cut
        if places[i][2] < 0:
            cut = -places[i][2]
            for p in places: p[2] += cut
            h -= cut
        if w <= 0 or h <= 0: return None
    return w, h


ADD = lambda a, b: min(a + b, 255)  # noqa: E731
MUL = lambda a, b: a * b // 255


def bytes_of(p):
    return [(p >> (8 * k)) & 0xFF for k in range(4)]


def word(bs):
    return sum(v << (8 * k) for k, v in enumerate(bs))


def blend(t, s, a):
    return ADD(MUL(t, 255 - a), MUL(s, a))


def transfer(mode, d, dx, dy, s, sx, sy, w, h, extra=None, mask=None, mx=0, my=0):
    places = [[d, dx, dy], [s, sx, sy]] + ([[mask, mx, my]] if mask else [])
    r = clip(places, w, h)
    if not r: return
    w, h = r
    (_, dx, dy), (_, sx, sy) = places[0], places[1]
    if mask: mx, my = places[2][1], places[2][2]
    src = [[s.get(sx + i, sy + j) for i in range(w)] for j in range(h)]
    for j in range(h):
        for i in range(w):
            t, sp = d.get(dx + i, dy + j), src[j][i]
            tb, sb = bytes_of(t), bytes_of(sp)
            if mode == "copy":
                if extra is not None and (sp & 0xFFFFFF) == extra: continue
                out = sp
            elif mode == "eor":
                out = ((t ^ sp) & 0xFFFFFF) | 0xFF000000
            elif mode == "add":
                out = word([ADD(tb[k], sb[k]) for k in range(3)] + [255])
            elif mode == "mul":
                out = word([MUL(tb[k], sb[k]) for k in range(3)] + [255])
            elif mode == "alpha" and mask:
                mb = bytes_of(mask.get(mx + i, my + j))
                out = word([blend(tb[k], sb[k], mb[k]) for k in range(4)])
            elif mode == "alpha":
                a = sb[3]
                out = word([blend(tb[k], sb[k], a) for k in range(3)] + [blend(tb[3], a, a)])
            elif mode == "alphaconst":
                a, key = extra
                if key is not None and (sp & 0xFFFFFF) == key: continue
                out = word([blend(tb[k], sb[k], a & 0xFF) for k in range(4)])
            elif mode == "a2g":
                a = sb[3]
                out = word([a, a, a, 255])
            elif mode == "g2a":
                out = (t & 0xFFFFFF) | (sb[2] << 24)
            d.set(dx + i, dy + j, out)


def stretch(d, dx, dy, dw, dh, s, sx, sy, sw, sh, key):
    if dw <= 0 or dh <= 0 or sw <= 0 or sh <= 0 or dx >= d.w or dy >= d.h or sx >= s.w or sy >= s.h: return
    def axis(dp, dn, dl, sp, sn, sl):
        if dp + dn > dl: sn = sn * (dl - dp) // dn; dn = dl - dp
        if sn <= 0: return None
        if sp + sn > sl: dn = dn * (sl - sp) // sn; sn = sl - sp
        if not (dn > 0 and dp + dn > 0 and sp + sn > 0): return None
        return dp, dn, sp, sn
    def start(dp, dn, sp, sn):
        # C division truncates toward zero.
        div = lambda a, b: int(a / b) if a * b < 0 else a // b
        if dp < 0:
            sp = sp - div(dp * sn, dn); sn = div((dp + dn) * sn, dn); dn = dp + dn; dp = 0
        if sn <= 0: return None
        if sp < 0:
            dp = dp - div(sp * dn, sn); dn = div((sp + sn) * dn, sn); sn = sp + sn; sp = 0
        return (dp, dn, sp, sn) if dn > 0 else None
    ax = axis(dx, dw, d.w, sx, sw, s.w); ay = axis(dy, dh, d.h, sy, sh, s.h)
    if not ax or not ay: return
    ax, ay = start(*ax), start(*ay)
    if not ax or not ay: return
    dx, dw, sx, sw = ax; dy, dh, sy, sh = ay
    dw, dh = min(dw, d.w - dx), min(dh, d.h - dy)
    sx_step, sy_step = sw * 65536 // dw, sh * 65536 // dh
    for i in range(dh):
        for j in range(dw):
            p = s.get(sx + ((j * sx_step) >> 16), sy + ((i * sy_step) >> 16))
            if key is None or (p & 0xFFFFFF) != key:
                d.set(dx + j, dy + i, p)


def scale(d, s):
    stx, sty = s.w * 65536 // d.w, s.h * 65536 // d.h
    def cover(p, a, b):
        return max(0, min(b, (p + 1) << 16) - max(a, p << 16))
    out = []
    for i in range(d.h):
        for j in range(d.w):
            ax, ay = j * stx, i * sty
            pix = 0
            for k in range(4):
                total = 0
                for r in range(s.h):
                    hgt = cover(r, ay, ay + sty)
                    if not hgt: continue
                    row = sum(((s.get(c, r) >> (8 * k)) & 0xFF) * cover(c, ax, ax + stx) for c in range(s.w))
                    total += row // stx * hgt
                pix |= (total // sty) << (8 * k)
            out.append(pix)
    d.p = out


def rgb2yuv(b):
    t = lambda c, v: int(c * v)
    for i, p in enumerate(b.p):
        B, G, R, A = bytes_of(p)
        b.p[i] = word([(t(-0.081, B) + t(-0.419, G) + t(0.5, R) + 128) & 255,
                       (t(0.5, B) + t(-0.331, G) + t(-0.169, R) + 128) & 255,
                       (t(0.114, B) + t(0.587, G) + t(0.299, R)) & 255, A])


def yuv2rgb(b):
    t = lambda c, v: int(c * v)
    cl = lambda v: max(0, min(255, v))
    for i, p in enumerate(b.p):
        V, U, Y, A = bytes_of(p)
        U -= 128; V -= 128
        b.p[i] = word([cl(Y + t(1.7721604, U) + t(0.0009902, V)), cl(Y + t(-0.3436954, U) + t(-0.714169, V)),
                       cl(Y + t(-0.0009267, U) + t(1.4016868, V)), A])


# Each case: (name, vlt calls on T (with S a source, M a mask), model).
CASES = [
    ("plot", "bitmapPlot T 3 2 0xFF0000; bitmapPlot T 1 1 0x1000080; bitmapPlot T (-1) 1 5; bitmapPlot T 1 (0-70) 0",
     lambda T, S, M: (put(T, 3, 2, 0xFF0000), put(T, 1, 1, 0x1000080))),
    ("lines", "bitmapLine T (-10) 2 10 2 0x0000FF; bitmapLine T 0 0 6 4 0x123456; bitmapLine T 6 (-3) 1 9 0x1000011;"
     "bitmapLine T 20 0 30 4 7; bitmapLine T 3 4 3 4 0xABCDEF",
     lambda T, S, M: (line(T, -10, 2, 10, 2, 0xFF), line(T, 0, 0, 6, 4, 0x123456), line(T, 6, -3, 1, 9, 0x1000011),
                      line(T, 3, 4, 3, 4, 0xABCDEF))),
    ("boxes", "bitmapBox T 1 1 4 3 0x00FF00; bitmapBoxF T 4 3 9 9 0x1000033; bitmapBox T 0 0 0 3 9",
     lambda T, S, M: (box(T, 1, 1, 4, 3, 0xFF00), boxf(T, 4, 3, 9, 9, 0x1000033))),
    ("boxf_nil", "bitmapBoxF T 2 1 nil nil 0x010203",
     lambda T, S, M: boxf(T, 2, 1, W, H, 0x010203)),
] + [
    ("boxm%d" % level, "bitmapBoxM T 1 0 5 5 0x1000044 0x00AA00 %d" % level,
     (lambda lv: lambda T, S, M: boxm(T, 1, 0, 5, 5, 0x1000044, 0xAA00, lv))(level))
    for level in range(5)
] + [
    ("circles", "bitmapCircleF T 0 0 7 5 0x0000EE; bitmapCircle T 1 (-1) 5 7 0xEE0000",
     lambda T, S, M: (circlef(T, 0, 0, 7, 5, 0xEE), circle(T, 1, -1, 5, 7, 0xEE0000))),
    ("copy", "bitmapToBitmap T (-3) 1 S 1 0 nil nil nil", lambda T, S, M: transfer("copy", T, -3, 1, S, 1, 0, W, H)),
    ("copy_key", "bitmapToBitmap T 1 1 S 0 0 4 3 %d" % (pattern(2)[8] & 0xFFFFFF),
     lambda T, S, M: transfer("copy", T, 1, 1, S, 0, 0, 4, 3, pattern(2)[8] & 0xFFFFFF)),
    ("copy_src_edge", "bitmapToBitmap T 0 0 S 7 0 3 3 nil", lambda T, S, M: None),
    ("eor", "bitmapToBitmapEor T 2 (-1) S (-1) 0 5 5", lambda T, S, M: transfer("eor", T, 2, -1, S, -1, 0, 5, 5)),
    ("add", "bitmapToBitmapAdd T 0 0 S 0 0 nil nil", lambda T, S, M: transfer("add", T, 0, 0, S, 0, 0, W, H)),
    ("mul", "bitmapToBitmapMul T 1 0 S 0 1 6 9", lambda T, S, M: transfer("mul", T, 1, 0, S, 0, 1, 6, 9)),
    ("alpha_mask", "bitmapToBitmapAlpha T 0 1 S 1 0 M (-1) 2 nil nil",
     lambda T, S, M: transfer("alpha", T, 0, 1, S, 1, 0, W, H, mask=M, mx=-1, my=2)),
    ("alpha_source", "bitmapToBitmapAlpha T 0 0 S 0 0 nil 0 0 nil nil",
     lambda T, S, M: transfer("alpha", T, 0, 0, S, 0, 0, W, H)),
    ("alpha_const", "bitmapToBitmapAlphaConst T 0 0 S 0 0 nil nil 0x180 %d" % (pattern(2)[3] & 0xFFFFFF),
     lambda T, S, M: transfer("alphaconst", T, 0, 0, S, 0, 0, W, H, (0x80, pattern(2)[3] & 0xFFFFFF))),
    ("alpha_to_gray", "bitmapAlphaToGray T 3 2 S 0 0 nil nil", lambda T, S, M: transfer("a2g", T, 3, 2, S, 0, 0, W, H)),
    ("gray_to_alpha", "bitmapGrayToAlpha T 0 0 S 2 1 nil nil", lambda T, S, M: transfer("g2a", T, 0, 0, S, 2, 1, W, H)),
    ("stretch_up", "bitmapStretch T (-2) 0 12 9 S 1 1 3 2 nil",
     lambda T, S, M: stretch(T, -2, 0, 12, 9, S, 1, 1, 3, 2, None)),
    ("stretch_down_key", "bitmapStretch T 1 1 3 2 S (-1) 0 8 5 %d" % (pattern(2)[0] & 0xFFFFFF),
     lambda T, S, M: stretch(T, 1, 1, 3, 2, S, -1, 0, 8, 5, pattern(2)[0] & 0xFFFFFF)),
    ("scale_down", "bitmapScale T S3", lambda T, S, M: scale(T, S3)),
    ("scale_up", "bitmapScale T S2", lambda T, S, M: scale(T, S2)),
    ("yuv", "bitmapRgb2Yuv T", lambda T, S, M: rgb2yuv(T)),
    ("rgb", "bitmapYuv2Rgb T", lambda T, S, M: yuv2rgb(T)),
    ("flat_poly", "bitmapFlatPoly T [0 0] :: nil :: [6 0] :: [0 4] :: nil 0x1000055; bitmapFlatPoly T [1 1] :: [2 2] :: nil 9",
     lambda T, S, M: [hline(T, 0, [6, 4, 3, 1, 0][r], r, 0x1000055) for r in range(5)]),
    ("poly_texture", "bitmapPoly T [0 0 0 0] :: [6 0 6 0] :: [6 4 6 4] :: [0 4 0 4] :: nil S nil",
     lambda T, S, M: [T.set(x, y, (T.get(x, y) & 0xFF000000) | (S.get(x, y) & 0xFFFFFF)) for y in range(H) for x in range(W)]),
    ("poly_repeat_key", "bitmapPoly T [0 0 0 0] :: [6 0 12 0] :: [6 4 12 4] :: [0 4 0 4] :: nil S %d" % (pattern(2)[2] & 0xFFFFFF),
     lambda T, S, M: [T.set(x, y, (T.get(x, y) & 0xFF000000) | (S.get(2 * x % 7, y) & 0xFFFFFF))
                      for y in range(H) for x in range(W) if S.get(2 * x % 7, y) & 0xFFFFFF != pattern(2)[2] & 0xFFFFFF]),
    ("to_itself", "bitmapToBitmapAdd T 1 1 T 0 0 nil nil", lambda T, S, M: transfer("add", T, 1, 1, Bm(W, H, T.p), 0, 0, W, H)),
]
S2 = Bm(3, 2, pattern(5, 3, 2))
S3 = Bm(16, 11, pattern(6, 16, 11))


def vlt_bitmap(name, w, h, pixels):
    colours = " ".join(str(p & 0xFFFFFF) for p in pixels)
    alphas = "; ".join("bitmapPlot %s %d %d %d" % (name, i % w, i // w, 0x1000000 | (p >> 24))
                       for i, p in enumerate(pixels))
    return "let bitmapFromTab bitmapCreate %d %d {%s} -> %s in (%s;\n" % (w, h, colours, name, alphas)


def program():
    lines = ["fun dump b = for y = 0 ; y < bitmapH b do (for x = 0 ; x < bitmapW b do "
             "(Iecho bitmapGet b x y; Secho \",\"; Iecho bitmapGetAlpha b x y; Secho \" \"); Secholn \"\");;",
             "fun main ="]
    for i, (name, calls, _) in enumerate(CASES):
        lines.append("Secholn \"%s\";" % name)
        lines.append(vlt_bitmap("T", W, H, pattern(1)) + vlt_bitmap("S", W, H, pattern(2)) +
                     vlt_bitmap("M", W, H, pattern(3)) + vlt_bitmap("S2", 3, 2, S2.p) +
                     vlt_bitmap("S3", 16, 11, S3.p) + calls + "; dump T" + ")))));")
    lines.append("0;;")
    return "\n".join(lines)


def expected():
    out = []
    for name, _, model in CASES:
        T, S, M = Bm(W, H, pattern(1)), Bm(W, H, pattern(2)), Bm(W, H, pattern(3))
        model(T, S, M)
        out.append(name)
        for y in range(H):
            out.append("".join("%d,%d " % (T.get(x, y) & 0xFFFFFF, T.get(x, y) >> 24) for x in range(W)))
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = tmp + "/draw.vlt"
        with open(path, "w") as f:
            f.write(program())
        run = subprocess.run([sys.argv[1], path], capture_output=True, text=True, env={"VELTA_LOG": "program"})
    got = run.stdout.splitlines()[2:]
    want = expected()
    if run.returncode != 0 or got != want:
        print(run.stderr[-3000:])
        case = ""
        for g, w in zip(got + [""] * len(want), want):
            if not w[0].isdigit(): case = w
            if g != w:
                print("case %s\n got  %s\n want %s" % (case, g, w))
                break
        print("%d passed, 1 failed" % 0)
        return 1
    print("%d cases passed" % len(CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
