#!/usr/bin/env python3
"""Oracle for the JSON and XML readers: random documents and what Python's
json and xml.etree read from them, in a canonical form that json_test.cpp
writes for Velta's trees too.

  json-docs N SEED   N lines "DOC CANON CANON_G": the document (hex), what it
                     holds, and what it holds once every number has been
                     printed with %g (what jsontostr writes) and read again
  json-canon         for each hex document on standard input, what it holds
  xml-docs N SEED    N lines "DOC CANON"

Canonical forms: a string is s + hex bytes (UTF-8, lone surrogates as their
three bytes), a number n + its single-precision bits in hex
(lowest bit cleared, as a value word holds it), t f z for true,
false, null, [a,b] and {k:v,...} for containers (keys in order, duplicates
kept). An XML element is <name k=hexvalue ...> children </>, a text piece [hex].
"""
import json
import random
import struct
import sys
import xml.etree.ElementTree as ET


def f32(x):
    return struct.unpack("<f", struct.pack("<f", float(x)))[0]


def canon(v, g=False):
    if isinstance(v, str):
        return "s" + v.encode("utf-8", "surrogatepass").hex()
    if isinstance(v, bool):
        return "t" if v else "f"
    if v is None:
        return "z"
    if isinstance(v, (int, float)):
        x = f32(v)
        if g:
            x = f32(float("%g" % x))
        # A float value word keeps the single's bits with the lowest one cleared.
        return "n%08x" % (struct.unpack("<I", struct.pack("<f", x))[0] & ~1)
    if isinstance(v, Obj):
        return "{" + ",".join(canon(k) + ":" + canon(x, g) for k, x in v.pairs) + "}"
    return "[" + ",".join(canon(x, g) for x in v) + "]"


class Obj:
    def __init__(self, pairs):
        self.pairs = pairs


def load(text):
    return json.loads(text, object_pairs_hook=Obj, strict=False)


CHARS = (list("abcXYZ019 /\"\\'") + ["\n", "\t", "\r", "\x01", "\x1f", "\x7f", "é", "€", "\u2028",
                                     "😀", "\U0010ffff", "\ud800", "\udfff"])


def rand_string(r):
    return "".join(r.choice(CHARS) for _ in range(r.randrange(0, 12)))


def rand_number(r):
    kind = r.randrange(4)
    if kind == 0:
        return str(r.randrange(-10**9, 10**9))
    if kind == 1:
        return str(r.randrange(0, 10**6))
    digits = str(r.randrange(1, 10**6))
    point = r.randrange(len(digits) + 1)
    text = ("-" if r.random() < 0.3 else "") + digits[:point] + ("." + digits[point:] if point < len(digits) else "")
    if text.startswith(".") or text.startswith("-."):
        text = text.replace(".", "0.", 1)
    if kind == 3:
        text += r.choice("eE") + r.choice(["", "+", "-"]) + str(r.randrange(0, 30))
    return text


def space(r):
    return "".join(r.choice(" \t\n\r") for _ in range(r.choice([0, 0, 0, 1, 2])))


def rand_json(r, depth):
    kind = r.randrange(7 if depth < 6 else 4)
    if kind == 0:  # every byte above 127 as \u escapes, surrogate pairs included
        s = json.dumps(rand_string(r))
        return s.replace("/", "\\/") if r.random() < 0.3 else s
    if kind == 1:
        return rand_number(r)
    if kind == 2:
        return r.choice(["true", "false", "null"])
    if kind == 3:  # UTF-8 bytes as they are
        return json.dumps("".join(c for c in rand_string(r) if not "\ud800" <= c <= "\udfff"), ensure_ascii=False)
    items = [rand_json(r, depth + 1) for _ in range(r.randrange(0, 5))]
    if kind == 4:
        return "[" + space(r) + ("," + space(r)).join(x + space(r) for x in items) + "]"
    keys = [r.choice(["a", "b", "k\\n", "\\u00e9"]) for _ in items]  # duplicates on purpose
    members = ['"%s"%s:%s%s%s' % (k, space(r), space(r), x, space(r)) for k, x in zip(keys, items)]
    return "{" + space(r) + ("," + space(r)).join(members) + "}"


def json_docs(n, seed):
    r = random.Random(seed)
    for _ in range(n):
        doc = space(r) + rand_json(r, 0) + space(r)
        v = load(doc)
        print(doc.encode().hex(), canon(v), canon(v, True))


def json_canon():
    for line in sys.stdin:
        print(canon(load(bytes.fromhex(line.strip()).decode("utf-8", "surrogatepass"))))


# ---- XML ----------------------------------------------------------------------------------

TEXT_CHARS = list("ab Z09 ;#x") + ["\n", "\t", "é", "€", "<", ">", "&"]


def rand_text(r):
    out = []
    for _ in range(r.randrange(0, 10)):
        c = r.choice(TEXT_CHARS)
        if c == "<":
            out.append("&lt;")
        elif c == ">":
            out.append(r.choice(["&gt;", ">"]))
        elif c == "&":
            out.append("&amp;")
        elif c in "aZ;" and r.random() < 0.5:
            out.append(r.choice(["&#%d;", "&#x%x;", "&#x%X;"]) % ord(c))
        else:
            out.append(c)
    # "&amp;" is decoded before character references: keep it from forming one.
    return "".join(out).replace("&amp;#", "&amp; #")


def rand_name(r):
    return r.choice("abcXYZ") + "".join(r.choice("abz09AZ") for _ in range(r.randrange(0, 4)))


def rand_element(r, depth):
    name = rand_name(r)
    attributes = []
    for i in range(r.randrange(0, 3)):
        value = rand_text(r).replace("\n", " ").replace("\t", " ")
        attributes.append(" %s%d%s=%s\"%s\"" % (rand_name(r), i, r.choice(["", " "]), r.choice(["", " "]), value))
    head = "<" + name + "".join(attributes) + r.choice(["", " ", "\n"])
    if depth > 4 or r.random() < 0.2:
        return head + "/>"
    body = rand_text(r)
    for _ in range(r.randrange(0, 4)):
        body += rand_element(r, depth + 1) + rand_text(r)
    return head + ">" + body + "</" + name + r.choice(["", " ", "\n"]) + ">"


def xml_canon(e):
    parts = ["<", e.tag] + [" %s=%s" % (k, v.encode().hex()) for k, v in e.attrib.items()] + [">"]
    if e.text:
        parts.append("[%s]" % e.text.encode().hex())
    for c in e:
        parts.append(xml_canon(c))
        if c.tail:
            parts.append("[%s]" % c.tail.encode().hex())
    parts.append("</>")
    return "".join(parts)


def xml_docs(n, seed):
    r = random.Random(seed)
    for _ in range(n):
        prolog = r.choice(["", '<?xml version="1.0" encoding="UTF-8"?>\n', "<?xml version='1.0'?><?pi x?>"])
        doc = prolog + rand_element(r, 0)
        print(doc.encode().hex(), xml_canon(ET.fromstring(doc.encode())))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "json-docs":
        json_docs(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "json-canon":
        json_canon()
    elif mode == "xml-docs":
        xml_docs(int(sys.argv[2]), int(sys.argv[3]))
