#!/usr/bin/env python3
"""VELTA_DISASM=1: the loaded program's code listed on standard error, from source and from bytecode."""
import os
import subprocess
import sys
import tempfile

VLT = sys.argv[1]
SOURCE = """fun pick x = if x > 2 then 1.5 else 0.25;;
fun main = Fecholn pick 3; 0;;
"""
LISTING = """function 0 (1 arguments, 1 locals)
     8  rloc.b 0
    10  int.b 2
    12  gt
    13  else @28
    18  float 1.5
    23  goto @33
    28  float 0.25
    33  ret
function 1 (0 arguments, 0 locals)
    42  int.b 3
    44  int.b 0
    46  exec
    47  execn 0 (Fecholn)
    52  drop
    53  int.b 0
    55  ret
function 2 (1 arguments, 1 locals) boot
    64  int.b 1
    66  exec
    67  ret
"""

failures = []


def run(args, cwd, listing):
    env = dict(os.environ, HOME=cwd, XDG_DOCUMENTS_DIR=cwd)
    env.pop("VELTA_DISASM", None)
    if listing:
        env["VELTA_DISASM"] = listing
    p = subprocess.run([VLT] + args, cwd=cwd, env=env, capture_output=True, timeout=60)
    return p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "pick.vlt"), "w") as f:
        f.write(SOURCE)
    for args in (["pick.vlt", "pick.bvl"], ["pick.bvl"]):
        out, err = run(args, tmp, "1")
        name = " ".join(args)
        if not out.endswith("1.5\n"):
            failures.append(f"{name}: program output {out!r}")
        if LISTING not in err or err.count("function ") != 3:
            failures.append(f"{name}: listing missing or wrong in\n{err}")
    for value in (None, "0"):
        out, err = run(["pick.bvl"], tmp, value)
        if "function " in err or not out.endswith("1.5\n"):
            failures.append(f"VELTA_DISASM={value}: unexpected listing or output {err!r} {out!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
