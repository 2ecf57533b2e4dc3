#!/usr/bin/env python3
"""Writes equivalent generated sources for the compiler benchmark.

gencode.py LANG LINES > file: LANG is vlt, lua, ml or py. Each function has
the same shape in every language (two lets, a chain of conditionals, a call
to the previous function, a string and a list), ten lines with the blank
line after it, and main (or the module's end) does nothing much.
"""
import sys


def velta(i):
    prev = f"(f{i - 1} a b)" if i else "a"
    return [
        f"fun f{i} x y =",
        f"  let x + {i % 1000} -> a in",
        f"  let a * 3 - (y & 255) -> b in",
        f"  if b > {1000 + i} then",
        f"    {prev} - 1",
        f"  else if b < 0 then",
        f"    (strlen \"name{i}\") + listlen b :: a :: nil",
        f"  else",
        f"    a + b;;",
        "",
    ]


def lua(i):
    prev = f"f{i - 1}(a, b)" if i else "a"
    return [
        f"function f{i}(x, y)",
        f"  local a = x + {i % 1000}",
        f"  local b = a * 3 - y % 256",
        f"  if b > {1000 + i} then",
        f"    return {prev} - 1",
        f"  elseif b < 0 then",
        f"    return #\"name{i}\" + #{{b, a}}",
        f"  end",
        f"  return a + b end",
        "",
    ]


def ocaml(i):
    prev = f"f{i - 1} a b" if i else "a"
    return [
        f"let f{i} x y =",
        f"  let a = x + {i % 1000} in",
        f"  let b = a * 3 - (y land 255) in",
        f"  if b > {1000 + i} then",
        f"    {prev} - 1",
        f"  else if b < 0 then",
        f"    String.length \"name{i}\" + List.length [b; a]",
        f"  else",
        f"    a + b",
        "",
    ]


def python(i):
    prev = f"f{i - 1}(a, b)" if i else "a"
    return [
        f"def f{i}(x, y):",
        f"    a = x + {i % 1000}",
        f"    b = a * 3 - (y & 255)",
        f"    if b > {1000 + i}:",
        f"        return {prev} - 1",
        f"    elif b < 0:",
        f"        return len(\"name{i}\") + len([b, a])",
        f"    else:",
        f"        return a + b",
        "",
    ]


MAKERS = {"vlt": velta, "lua": lua, "ml": ocaml, "py": python}
ENDS = {
    "vlt": ["fun main = 0;;"],
    "lua": ["local function main() return 0 end", "main()"],
    "ml": ["let () = ()"],
    "py": ["def main():", "    return 0", "main()"],
}


def main():
    lang, lines = sys.argv[1], int(sys.argv[2])
    out = []
    i = 0
    while len(out) + 10 + len(ENDS[lang]) <= lines:
        out.extend(MAKERS[lang](i))
        i += 1
    out.extend(ENDS[lang])
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
