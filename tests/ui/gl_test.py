#!/usr/bin/env python3
"""OpenGL under a private Xvfb with Mesa's software rasteriser: the programs of
tests/ui/gl/ run through the real vlt and print what they draw and read back
(NAME.out beside each), again under collector stress; every GL_ constant of
the package is compared with the system's GL/gl.h and GL/glext.h.

Usage: gl_test.py VLT"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb import Xvfb  # noqa: E402

vlt = os.path.abspath(sys.argv[1])
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gl")
failures = []


def run(source, env, log="program"):
    # Mesa's software driver leaves a few blocks behind when the display closes
    # and it is unloaded (a C program that only draws one triangle shows them
    # too), so under the sanitizer leaks fail the test only where our code made them.
    env = dict(env, VELTA_LOG=log, LSAN_OPTIONS="exitcode=0")
    p = subprocess.run([vlt, source], cwd=here, env=env, capture_output=True, timeout=60)
    out = p.stdout.decode("latin-1").split("\n")[2:]  # after home= and guid=
    err = p.stderr.decode("latin-1")
    ours = [block for block in err.split("\n\n") if "leak of" in block and "velta" in block]
    if ours:
        failures.append(f"{source}: leaks\n" + "\n\n".join(ours))
    return p.returncode, "\n".join(out), err


def program(name, env, stress=False, err_has=(), log="program"):
    want = open(os.path.join(here, name + ".out"), encoding="latin-1").read()
    run_env = dict(env, VELTA_GC_STRESS="1") if stress else env
    code, out, err = run(name + ".vlt", run_env, log)
    label = name + (" under collector stress" if stress else "") + (" without libGL" if "LD_LIBRARY_PATH" in env else "")
    if code != 0 or out != want:
        failures.append(f"{label}: status {code}\n--- got\n{out}--- want\n{want}--- stderr\n{err[-2000:]}")
    for text in err_has:
        if text not in err:
            failures.append(f"{label}: standard error lacks {text!r}\n{err[-2000:]}")


def without_libgl(env, tmp):
    """A display, but a libGL that lacks everything: the window is nil, the rest as without a display."""
    lib = os.path.join(tmp, "nolibgl")
    os.makedirs(lib)
    subprocess.run(["cc", "-shared", "-o", os.path.join(lib, "libGL.so.1"), "-x", "c", "/dev/null"], check=True)
    program("nogl", dict(env, LD_LIBRARY_PATH=lib), err_has=["no OpenGL: ", "no glAlphaFunc"], log="all")


def header_values():
    values = {}
    for h in ("/usr/include/GL/gl.h", "/usr/include/GL/glext.h"):
        for name, value in re.findall(r"^#define\s+(GL_\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", open(h).read(), re.M):
            values.setdefault(name, int(value, 0))
    return values


def constants(env):
    """Every constant of the package, as a program sees it, against the headers."""
    dump = subprocess.run([vlt, "-dump"], env=env, capture_output=True).stdout.decode("latin-1").split("\n")
    rows = [line.split(";") for line in dump if line.count(";") == 2]
    names = [r[0] or r[2] for r in rows]
    first, last = names.index("glTexture"), names.index("glUniformMatrix4fv")
    if last - first + 1 != 255:
        failures.append(f"the package has {last - first + 1} entries, not 255")
    gl = [r[0] for r in rows[first:last + 1] if r[1] == "-2"]
    if len(gl) != 135:
        failures.append(f"{len(gl)} constants, not 135")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "constants.vlt")
        with open(source, "w") as f:
            f.write("fun main =\n")
            for name in gl:
                f.write(f'  Secho "{name} "; Iecholn {name};\n')
            f.write("  0;;\n")
        code, out, err = run(source, env)
    headers = header_values()
    for line in out.split("\n"):
        if not line:
            continue
        name, value = line.split()
        if name not in headers:
            failures.append(f"{name}: not in the headers")
        elif headers[name] != int(value):
            failures.append(f"{name} is {value}, the headers say {headers[name]}")
    if code != 0 or len([x for x in out.split("\n") if x]) != len(gl):
        failures.append(f"constants program: status {code}\n{err[-2000:]}")


base = dict(os.environ)
base.pop("VELTA_LOG", None)
with tempfile.TemporaryDirectory() as tmp:
    base["XDG_DOCUMENTS_DIR"] = os.path.join(tmp, "docs")
    program("nogl", {k: v for k, v in base.items() if k != "DISPLAY"})
    with Xvfb() as display:
        env = dict(base, DISPLAY=display)
        constants(env)
        without_libgl(env, tmp)
        program("draw", env)
        program("shaders", env, err_has=["Error compiling shader:\n0:1"])
        program("contexts", env)
        code, out, err = run("contexts.vlt", env, log="all")
        for line in ("Forget Texture ", "activeTextureARBProc = "):
            if line not in out + err:
                failures.append(f"contexts: no {line!r} line at level 4")
        for name in ("draw", "shaders", "contexts"):
            program(name, env, stress=True)

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("ok")
