#!/usr/bin/env python3
"""Runs one test program through vlt, from source and again from a written
bytecode file, and compares with the expected results beside it:

  NAME.out     expected standard output (after the two start-up lines)
  NAME.err     optional: expected end of standard error
  NAME.status  optional: expected exit status (default 0)

A first line "// args: a b c" gives program arguments."""
import os
import subprocess
import sys
import tempfile

vlt, source = sys.argv[1], sys.argv[2]
base = source[:-4]


def read(path, default=None):
    if not os.path.exists(path):
        return default
    with open(path, encoding="latin-1") as f:
        return f.read()


args = []
first = read(source).split("\n", 1)[0]
if first.startswith("// args:"):
    args = first[len("// args:"):].split()
want_out = read(base + ".out", "")
want_err = read(base + ".err")
want_status = int(read(base + ".status", "0").strip())

failures = []
with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    bvl = os.path.join(tmp, "prog.bvl")
    runs = [("source", [vlt, os.path.abspath(source), bvl] + args)]
    if want_status == 0:
        runs.append(("bytecode", [vlt, bvl] + args))
    for name, cmd in runs:
        p = subprocess.run(cmd, cwd=os.path.dirname(os.path.abspath(source)), env=env,
                           capture_output=True, timeout=600)
        out = p.stdout.decode("latin-1").split("\n", 2)
        out = out[2] if len(out) == 3 else ""
        err = p.stderr.decode("latin-1")
        if p.returncode != want_status:
            failures.append(f"{name}: status {p.returncode}, want {want_status}\n{err[-2000:]}")
        if out != want_out:
            failures.append(f"{name}: stdout\n--- got\n{out[-3000:]}\n--- want\n{want_out[-3000:]}\n--- stderr\n{err[-1500:]}")
        if want_err is not None and not err.endswith(want_err):
            failures.append(f"{name}: stderr should end with\n{want_err}--- got\n{err[-2000:]}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
