#!/usr/bin/env python3
"""Expected results for the float natives, computed independently: Python's math
in double precision rounded to single precision with struct, and numpy.fft.

  floats_oracle.py calls     stdin: one call per line, "name arg ...", each arg
                             "f:XXXXXXXX" (a value word holding a float, nil
                             being 00000001), "i:N" (an integer) or "s:TEXT";
                             stdout: one result per line, "f:XXXXXXXX" (the
                             result word), "i:N" (an integer), "s:TEXT" or "nan".
  floats_oracle.py fft FILE...  each FILE: little-endian float32 pairs; stdout:
                             their transforms with the sign +, sum_j x_j e^(+2 pi i jk/n),
                             one "re im" line per point, in double, file after file.
  floats_oracle.py coef FILE K...  for each K the coefficient sum_j x_j e^(-2 pi i jk/n),
                             numpy's forward transform at K mod n.
"""
import math
import struct
import sys


def word_to_float(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def float_result(x):
    """x rounded to single precision, as a value word (low bit cleared)."""
    if math.isnan(x):
        return "nan"
    try:
        bits = struct.unpack("<I", struct.pack("<f", x))[0]
    except OverflowError:  # rounds past the largest float
        bits = 0xFF800000 if x < 0 else 0x7F800000
    return "f:%08X" % (bits & ~1 & 0xFFFFFFFF)


def c_call(fn, *args):
    """A libm-style call: domain errors give NaN, overflow +infinity."""
    try:
        return fn(*args)
    except ValueError:
        return math.nan
    except OverflowError:
        return math.inf


def c_pow(x, y):
    odd = math.isfinite(y) and y == int(y) and int(y) % 2 == 1
    if x == 0 and y < 0:  # a pole: C gives an infinity where Python refuses
        return math.copysign(math.inf, x) if odd else math.inf
    try:
        return math.pow(x, y)
    except ValueError:
        return math.nan
    except OverflowError:  # negative only for an odd integer power of a negative base
        return -math.inf if x < 0 and odd else math.inf


def whole(fn):
    """floor and ceil in floats: infinities, NaN and the sign of zero kept."""
    def f(x):
        if math.isinf(x) or math.isnan(x):
            return x
        r = float(fn(x))
        return math.copysign(r, x) if r == 0 else r
    return f


def trunc32(x):
    if math.isnan(x) or not (-2147483649.0 < x < 2147483648.0):
        return -2147483648
    return int(x)


def libm(fn):
    return lambda x: c_call(fn, x)


UNARY = {
    "cos": libm(math.cos), "sin": libm(math.sin), "tan": libm(math.tan),
    "acos": libm(math.acos), "asin": libm(math.asin), "atan": libm(math.atan),
    "ln": lambda x: -math.inf if x == 0 else c_call(math.log, x),
    "log": lambda x: -math.inf if x == 0 else c_call(math.log10, x),
    "exp": libm(math.exp),
    "sqrt": libm(math.sqrt),
    "sqr": lambda x: x * x,
    "absf": lambda x: -x if x < 0 else x,
    "floor": whole(math.floor), "ceil": whole(math.ceil),
    "int": lambda x: float(trunc32(x)),
}
BINARY = {
    "atan2": math.atan2,
    "pow": c_pow,
    "minf": lambda a, b: b if b < a else a,
    "maxf": lambda a, b: b if b > a else a,
}


def wrap31(n):
    """An integer as the machine keeps it: stored as 2n in 32 bits."""
    n = (n << 1) & 0xFFFFFFFF
    return (n - (1 << 32) if n & 0x80000000 else n) >> 1


def call(name, args):
    vals = []
    for a in args:
        kind, _, text = a.partition(":")
        vals.append(word_to_float(int(text, 16)) if kind == "f" else int(text) if kind == "i" else text)
    if name in UNARY:
        return float_result(UNARY[name](vals[0]))
    if name in BINARY:
        return float_result(BINARY[name](vals[0], vals[1]))
    if name == "sqrtn":
        x, n = vals
        return float_result(c_pow(x, math.inf if n == 0 else 1.0 / n))
    if name == "itof":
        return float_result(float(vals[0]))
    if name == "ftoi":
        return "i:%d" % wrap31(trunc32(vals[0]))
    if name == "ftoa":
        return "s:" + ("%g" % vals[0])
    if name == "atof":
        return float_result(float(vals[0]))
    raise SystemExit("unknown native " + name)


def read_points(path):
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 8
    import numpy
    pairs = numpy.frombuffer(data[: 8 * n], dtype="<f4").astype(numpy.float64)
    return pairs[0::2] + 1j * pairs[1::2]


def main():
    mode = sys.argv[1]
    if mode == "calls":
        for line in sys.stdin:
            if line.strip():
                name, *args = line.split()
                print(call(name, args))
    elif mode == "fft":
        import numpy
        for path in sys.argv[2:]:
            x = read_points(path)
            # numpy's forward transform has the sign -; conj(fft(conj x)) has the sign +.
            y = numpy.conj(numpy.fft.fft(numpy.conj(x))) if len(x) else x
            for v in y:
                print("%.17g %.17g" % (v.real, v.imag))
    elif mode == "coef":
        import numpy
        x = read_points(sys.argv[2])
        y = numpy.fft.fft(x)
        for k in sys.argv[3:]:
            v = y[int(k) % len(x)] if len(x) else 0j
            print("%.17g %.17g" % (v.real, v.imag))
    else:
        raise SystemExit("unknown mode " + mode)


main()
