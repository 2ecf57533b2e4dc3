#!/usr/bin/env python3
"""docs/natives.md is what natives_doc writes from the package rows today."""
import difflib
import subprocess
import sys

tool, doc = sys.argv[1], sys.argv[2]
got = subprocess.run([tool], capture_output=True, text=True, check=True).stdout
want = open(doc).read()
if got != want:
    print("".join(difflib.unified_diff(want.splitlines(True), got.splitlines(True), doc, "natives_doc", n=1))[:6000])
    print(f"docs/natives.md is out of date: run build/natives_doc > docs/natives.md")
    sys.exit(1)
print("docs/natives.md is up to date")
