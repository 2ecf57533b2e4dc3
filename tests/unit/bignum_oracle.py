#!/usr/bin/env python3
"""Expected results of the big-integer natives, computed with Python's own
integers. stdin: one call per line, "op arg ...", integers in decimal; stdout:
one result per line: an integer in decimal, several separated by spaces (a
tuple), text prefixed by "t:" or "nil"."""
import sys


def ediv(a, b):
    """Euclidean division: 0 <= r < |b|."""
    q, r = divmod(a, b)
    if r < 0:
        q, r = q + 1, r - b
    return q, r


def sign_magnitude(x, f):
    """f applied to the magnitude, the sign kept."""
    return -f(-x) if x < 0 else f(x)


def inverse(a, m):
    if m <= 0 or a == 0:
        return None
    try:
        return pow(a, -1, m)
    except ValueError:
        return None


def expn(a, e, m):
    if m <= 0:
        return None
    if m == 1:
        return 0
    if e < 0:
        x = pow(a, -e, m)
        return inverse(x, m) if x else None
    return pow(a, e, m)


def euclide(a, b):
    if a == 0 or b == 0:
        return None
    r0, r1, u0, u1, v0, v1 = a, b, 1, 0, 0, 1
    while r1:
        q, _ = ediv(r0, r1)
        r0, r1, u0, u1, v0, v1 = r1, r0 - q * r1, u1, u0 - q * u1, v1, v0 - q * v1
    return (u0, v0, r0)


def to_int(x):
    low = abs(x) & 0x7FFFFFFF
    v = -low if x < 0 else low
    return ((v + (1 << 30)) % (1 << 31)) - (1 << 30)


def to_hex(x):
    return "t:" + ("-" if x < 0 else "") + format(abs(x), "x")


def to_bin(x):
    return None if x < 0 else "t:" + x.to_bytes(max(1, (x.bit_length() + 7) // 8), "big").hex()


OPS = {
    "bigAdd": lambda a, b: a + b,
    "bigSub": lambda a, b: a - b,
    "bigMul": lambda a, b: a * b,
    "bigDiv": lambda a, b: ediv(a, b) if b else None,
    "bigMod": lambda a, m: a % m if m > 0 else None,
    "bigInv": inverse,
    "bigPgcd": lambda a, b: __import__("math").gcd(a, b),
    "bigEuclide": euclide,
    "bigCmp": lambda a, b: (a > b) - (a < b),
    "bigShr": lambda x: sign_magnitude(x, lambda m: m >> 1),
    "bigShl": lambda x: x * 2,
    "bigNbits": lambda x: abs(x).bit_length(),
    "bigLowestBit": lambda x: (abs(x) & -abs(x)).bit_length() - 1 if x else 0,
    "bigToInt": to_int,
    "bigToHex": to_hex,
    "bigToDec": lambda x: "t:" + str(x),
    "bigToBin": to_bin,
    "bigModPower2": lambda x, n: sign_magnitude(x, lambda m: m & ((1 << n) - 1)) if n >= 0 else None,
    "bigDivPower2": lambda x, n: abs(x) >> n if n >= 0 else None,
    "bigBit": lambda x, i: (abs(x) >> i) & 1 if i >= 0 else 0,
    "bigMuln": lambda a, b, m: a * b % m if m > 0 else None,
    "bigExpn": expn,
    "bigBarrett": lambda m: (1 << (2 * m.bit_length())) // m if m > 0 else None,
    "bigExpChinese": lambda a, e, p, q: expn(a, e, p * q) if e >= 0 else None,
}

for line in sys.stdin:
    op, *args = line.split()
    r = OPS[op](*map(int, args))
    if r is None:
        print("nil")
    elif isinstance(r, tuple):
        print(" ".join(map(str, r)))
    else:
        print(r)
