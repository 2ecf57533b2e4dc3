#!/usr/bin/env python3
"""run.sh and scripts/setup.sh, each in a copy of the tree's scripts: run.sh
starts vlt at once and silently when nothing needs checking or building;
setup.sh trusts its stamp, and without root or sudo names the command to run."""
import os
import shutil
import subprocess
import sys
import tempfile

VLT, TOP = sys.argv[1], sys.argv[2]
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


with tempfile.TemporaryDirectory() as tmp:
    top = os.path.join(tmp, "velta")
    os.makedirs(os.path.join(top, "scripts"))
    os.makedirs(os.path.join(top, "build"))
    os.makedirs(os.path.join(top, "runtime"))
    shutil.copy(os.path.join(TOP, "run.sh"), top)
    shutil.copy(os.path.join(TOP, "scripts", "setup.sh"), os.path.join(top, "scripts"))
    with open(os.path.join(top, "runtime", "a.cpp"), "w"):
        pass
    # A stub in place of dpkg, id and sudo's absence, and a PATH of nothing else.
    stubs = os.path.join(tmp, "stubs")
    os.makedirs(stubs)
    for name, body in [("dpkg", "echo dpkg called >&2; exit 1"), ("id", "echo 1000")]:
        with open(os.path.join(stubs, name), "w") as f:
            f.write(f"#!/bin/sh\n{body}\n")
        os.chmod(os.path.join(stubs, name), 0o755)
    for tool in ["bash", "find", "mkdir", "grep"]:
        os.symlink(shutil.which(tool), os.path.join(stubs, tool))
    env = dict(os.environ, PATH=stubs, VELTA_LOG="program", HOME=tmp, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    env.pop("VELTA_BUILD", None)

    # Without root and without sudo: the exact line to run as root, and no stamp.
    p = subprocess.run([os.path.join(top, "scripts", "setup.sh")], env=env, capture_output=True, text=True)
    check("setup without root: status", p.returncode, 1)
    last = p.stderr.splitlines()[-1] if p.stderr else ""
    check("setup without root: command", last.startswith("apt-get update && apt-get install -y --no-install-recommends "
                                                         "build-essential cmake"), True)
    check("setup without root: no stamp", os.path.exists(os.path.join(top, "build", ".setup-checked")), False)

    # A stamp newer than dpkg's database and the script: nothing is checked.
    vlt = os.path.join(top, "build", "vlt")
    shutil.copy(VLT, vlt)
    with open(os.path.join(top, "build", "build.ninja"), "w"):
        pass
    with open(os.path.join(top, "build", ".setup-checked"), "w"):
        pass
    p = subprocess.run([os.path.join(top, "scripts", "setup.sh")], env=env, capture_output=True, text=True)
    check("setup with a fresh stamp", (p.returncode, p.stderr), (0, ""))

    # Nothing to build: run.sh is vlt alone (a build would fail here: there is no build.sh).
    with open(os.path.join(tmp, "hello.vlt"), "w") as f:
        f.write('fun main = Secholn "hi"; 0;;\n')
    p = subprocess.run([os.path.join(top, "run.sh"), "hello.vlt", "arg"], cwd=tmp, env=env, capture_output=True,
                       text=True)
    check("run.sh up to date: status", p.returncode, 0)
    check("run.sh up to date: stdout", p.stdout.split("\n", 2)[2], "hi\n")
    check("run.sh up to date: stderr", p.stderr, "")

    # A source newer than vlt: run.sh builds (here it fails, as there is no build.sh).
    os.utime(vlt, (0, 0))
    p = subprocess.run([os.path.join(top, "run.sh"), "hello.vlt"], cwd=tmp, env=env, capture_output=True, text=True)
    check("run.sh with a changed source builds", "build.sh" in p.stderr and p.returncode != 0, True)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("scripts: all cases passed")
