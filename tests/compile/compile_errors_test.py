#!/usr/bin/env python3
"""Compile errors: each small source must fail with exactly these last lines on
standard error (the message, the position report, the error name) and status 1."""
import os
import subprocess
import sys
import tempfile

VLT = sys.argv[1]
CASES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "errors.txt")


def load_cases(path):
    """Cases are separated by lines '=== name'; within a case, the source comes
    first, then a line '---', then the expected end of standard error."""
    cases, name, lines = [], None, []
    with open(path, encoding="latin-1") as f:
        for line in f.read().split("\n"):
            if line.startswith("=== "):
                if name:
                    cases.append((name, lines))
                name, lines = line[4:], []
            else:
                lines.append(line)
    if name:
        cases.append((name, lines))
    out = []
    for name, lines in cases:
        while lines and lines[-1] == "":
            lines.pop()
        cut = lines.index("---")
        out.append((name, "\n".join(lines[:cut]), "\n".join(lines[cut + 1:]) + "\n"))
    return out


failures = []
with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    for name, source, expected in load_cases(CASES_FILE):
        with open(os.path.join(tmp, "t.vlt"), "w", encoding="latin-1") as f:
            f.write(source)
        p = subprocess.run([VLT, "t.vlt"], cwd=tmp, env=env, capture_output=True, timeout=60)
        err = p.stderr.decode("latin-1")
        if p.returncode != 1 or not err.endswith(expected):
            tail = "\n".join(err.split("\n")[-len(expected.split("\n")) - 2:])
            failures.append(f"--- {name} (status {p.returncode}):\nwant:\n{expected}got (tail):\n{tail}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("compile errors: all cases passed")
