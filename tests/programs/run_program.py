#!/usr/bin/env python3
"""Runs one test program through vlt, from source and again from a written
bytecode file, and compares with the expected results beside it:

  NAME.out     expected standard output (after the two start-up lines)
  NAME.err     optional: expected end of standard error
  NAME.status  optional: expected exit status (default 0)

A first line "// args: a b c" gives program arguments. A line "// check: plain
stress" among the first three runs the source again with every instruction on
its own handler (VELTA_PLAIN_DISPATCH=1), which must print and log exactly the
same, collector lines included, and again under collector stress
(VELTA_GC_STRESS=1), which must print the same."""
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
checks = []
for line in read(source).split("\n", 3)[:3]:
    if line.startswith("// args:"):
        args = line[len("// args:"):].split()
    if line.startswith("// check:"):
        checks = line[len("// check:"):].split()
want_out = read(base + ".out", "")
want_err = read(base + ".err")
want_status = int(read(base + ".status", "0").strip())

failures = []
with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    env.pop("VELTA_LOG", None)
    bvl = os.path.join(tmp, "prog.bvl")
    # Named as a user would from its folder: error reports name it so.
    runs = [("source", [vlt, os.path.basename(source), bvl] + args)]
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
        if name == "source":
            source_run = (p.stdout, p.stderr)
    for check in checks:
        variable = {"plain": "VELTA_PLAIN_DISPATCH", "stress": "VELTA_GC_STRESS"}[check]
        p = subprocess.run([vlt, os.path.basename(source), bvl] + args, cwd=os.path.dirname(os.path.abspath(source)),
                           env=dict(env, **{variable: "1"}), capture_output=True, timeout=600)
        if p.stdout != source_run[0]:
            failures.append(f"{check}: stdout differs\n--- got\n{p.stdout.decode('latin-1')[-3000:]}")
        if check == "plain" and p.stderr != source_run[1]:
            got, want = p.stderr.decode("latin-1").split("\n"), source_run[1].decode("latin-1").split("\n")
            at = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
            failures.append(f"plain: stderr differs at line {at + 1}\n--- got\n" + "\n".join(got[at:at + 5]) +
                            "\n--- want\n" + "\n".join(want[at:at + 5]))
if failures:
    print("\n".join(failures))
    sys.exit(1)
