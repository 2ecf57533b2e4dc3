#!/usr/bin/env python3
"""Every program of README.md compiles and runs, printing what the output block
after it shows; every code block says what it holds (sh, vlt, output, text),
so that no Velta code escapes the check."""
import os
import re
import subprocess
import sys
import tempfile

vlt, readme = sys.argv[1], sys.argv[2]
blocks = re.findall(r"^```(\w*)\n(.*?)^```$", open(readme).read(), re.S | re.M)
failures = []
for i, (kind, text) in enumerate(blocks):
    if kind not in ("sh", "vlt", "output", "text"):
        failures.append(f"block {i + 1}: no or unknown kind {kind!r}:\n{text[:200]}")
    if kind != "vlt":
        continue
    want = blocks[i + 1][1] if i + 1 < len(blocks) and blocks[i + 1][0] == "output" else None
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "prog.vlt"), "w") as f:
            f.write(text)
        env = dict(os.environ, VELTA_LOG="errors", HOME=tmp, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
        p = subprocess.run([vlt, "prog.vlt"], cwd=tmp, env=env, capture_output=True, text=True, timeout=60)
    out = p.stdout.split("\n", 2)[2] if p.stdout.count("\n") >= 2 else ""
    if p.returncode != 0 or (want is not None and out != want):
        failures.append(f"program {i + 1} (from {text.splitlines()[0]!r}): status {p.returncode}\n"
                        f"--- got\n{out}--- want\n{want}--- stderr\n{p.stderr[-1500:]}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"README: {sum(k == 'vlt' for k, _ in blocks)} programs ran as shown")
