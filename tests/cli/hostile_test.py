#!/usr/bin/env python3
"""Input made to hurt: sources nested beyond the compiler's limit, and (below)
special files, links, descriptor limits and oversized bytecode, each run
through the real vlt."""
import os
import platform
import subprocess
import sys
import tempfile

VLT = sys.argv[1]
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


def run(args, cwd, env, timeout=60, **kw):
    p = subprocess.run([VLT] + args, cwd=cwd, env=env, capture_output=True, timeout=timeout, **kw)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


# Peak memory is checked in plain builds only: the sanitizers' shadow memory
# and quarantine make it meaningless.
MEASURED = not os.environ.get("VELTA_SANITIZED")


def run_measured(args, cwd, env):
    """As run, also giving the child's peak resident memory in MB."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([VLT] + args, cwd=cwd, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (p.returncode, out.read().decode("latin-1"), err.read().decode("latin-1"),
                usage.ru_maxrss // 1024)


def write(path, text):
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)


def nesting(tmp, env):
    """Every nesting form, 100 000 deep, is a syntax error with a position
    rather than a stack overflow; a long list literal is not nesting."""
    n = 100000
    forms = {
        "parentheses": "fun main = " + "(" * n + "0" + ")" * n + ";;",
        "tuples": "fun main = let " + "[" * n + "0" + "]" * n + " -> _ in 0;;",
        "tabs": "fun main = let " + "{" * n + "0" + "}" * n + " -> _ in 0;;",
        "if": "fun main = " + "if 1 then " * n + "0" + " else 0" * n + ";;",
        "match": "type t = A | B;;\nfun main = " + "match A with (A -> " * n + "0" + ")" * n + ";;",
        "list type": "type t = A " + "list " * n + "I;;",
        "tuple type": "type t = A " + "[" * n + "I" + "]" * n + ";;",
        "pattern": "fun main = let 0 -> " + "[" * n + "x" + "]" * n + " in 0;;",
        "unary": "fun main = " + "~ " * n + "0;;",
        "not": "fun main = " + "! " * n + "0;;",
    }
    for name, source in forms.items():
        write(os.path.join(tmp, "deep.vlt"), source + "\n")
        code, out, err = run(["deep.vlt"], tmp, env)
        lines = err.splitlines()
        check(f"nesting {name}: status", code, 1)
        check(f"nesting {name}: message", "Compiler : too deeply nested (more than 1000 levels)" in lines, True)
        check(f"nesting {name}: position", any(l.startswith(">line ") for l in lines), True)
        check(f"nesting {name}: error", lines[-1:], ["Syntax error (-5)"])

    write(os.path.join(tmp, "wide.vlt"),
          "fun sum l = if l == nil then 0 else (hd l) + sum tl l;;\n"
          "fun main = Iecholn sum " + "1 :: " * n + "nil; Iecholn hd tl 5 :: 0 ? nil : 7 :: nil;"
          " Iecholn " + "(" * 900 + "2" + ")" * 900 + "; 0;;\n")
    code, out, err = run(["wide.vlt"], tmp, env)
    check("long list literal", (code, out.splitlines()[2:]), (0, [str(n), "7", "2"]))


def special_files(tmp, env):
    """vlt never waits on a named pipe: as a source, a bytecode file to run or
    one to write, each is refused at once, with the usual error."""
    os.mkfifo(os.path.join(tmp, "pipe.vlt"))
    os.mkfifo(os.path.join(tmp, "pipe.bvl"))
    write(os.path.join(tmp, "ok.vlt"), "fun main = Secholn \"ran\"; 0;;\n")
    for args, want in [
        (["pipe.vlt"], "Parser : cannot open file pipe.vlt\nFile not found (-7)\n"),
        (["pipe.bvl"], "Interpreter : cannot open binary file 'pipe.bvl'\nFile not found (-7)\n"),
    ]:
        code, out, err = run(args, tmp, env, timeout=30)
        check(f"{args[0]}: status", code, 1)
        check(f"{args[0]}: error", err.endswith(want), True)
    code, out, err = run(["ok.vlt", "pipe.bvl"], tmp, env, timeout=30)
    check("bytecode written to a pipe: not written", "written" in err, False)
    check("bytecode written to a pipe: still runs", out.splitlines()[2:], ["ran"])


def interrupt_blocked_write(tmp, env):
    """Ctrl-C ends a program blocked in a write to a terminal that nobody reads."""
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)
    write(os.path.join(tmp, "flood.vlt"),
          "fun main args = let fileOpenW hd args -> f in let strrand 65536 -> s in\n"
          "  (while 1 do fileWrite f s; 0);;\n")
    p = subprocess.Popen([VLT, "flood.vlt", name], cwd=tmp, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    blocked = False
    write_call = {"x86_64": "1", "aarch64": "64"}.get(platform.machine(), "1")
    for _ in range(3000):  # until the program sits in write(2)
        try:
            with open(f"/proc/{p.pid}/syscall") as f:
                if f.read().split()[0] == write_call:
                    blocked = True
                    break
        except (OSError, IndexError):
            pass
        if p.poll() is not None:
            break
        subprocess.run(["sleep", "0.01"])
    check("flood: blocked in write", blocked, True)
    p.send_signal(2)
    try:
        p.communicate(timeout=30)
        check("flood: stopped by SIGINT", p.returncode is not None, True)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        check("flood: stopped by SIGINT", False, True)
    os.close(master)


def lzw_zeros(total):
    """An LZW stream (9- to 12-bit codes, most significant bit first, 256
    clears, 257 ends) that expands to about `total` zero bytes: each code is
    one byte longer than the last, about 2500 times shorter than its output."""
    acc = bits = 0
    out = bytearray()

    def put(code, width):
        nonlocal acc, bits
        acc = (acc << width) | code
        bits += width
        while bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 0xFF)
        acc &= (1 << bits) - 1

    def width(entries):
        return 9 if entries < 512 else 10 if entries < 1024 else 11 if entries < 2048 else 12

    done, entries, length = 0, 258, 1
    while done < total:
        put(0 if length == 1 else 256 + length, width(entries))
        done += length
        if entries == 4096:
            put(256, 12)
            entries, length = 258, 1
        else:
            entries, length = entries + 1, length + 1
    put(257, width(entries))
    if bits:
        out.append((acc << (8 - bits)) & 0xFF)
    return bytes(out)


def format_limits(tmp, env):
    """What the loader refuses, the compiler refuses first, with the reason;
    a small file that would expand past the largest image is refused without
    expanding much more than that image."""
    n = 65537
    names = " ".join(f"a{i}" for i in range(n))
    zeros = " ".join(["0"] * n)
    for name, source, want in [
        ("arguments", f"fun f {names} = 0;;\nfun main = 0;;\n", 65537),
        ("pattern", f"fun main = let [{zeros}] -> [{names}] in 0;;\n", 65537),
        ("global initialiser", f"var v = let [{zeros}] -> [{names}] in 0;;\nfun main = 0;;\n", 65538),
    ]:
        write(os.path.join(tmp, "locals.vlt"), source)
        code, out, err = run(["locals.vlt", "locals.bvl"], tmp, env, timeout=300)
        check(f"locals in {name}: status", code, 1)
        check(f"locals in {name}: message",
              f"Compiler : too many local variables ({want}, at most 65536)" in err.splitlines(), True)
        check(f"locals in {name}: nothing written", "written" in err, False)

    with open(os.path.join(tmp, "bomb.bvl"), "wb") as f:
        f.write(b"VLT\0" + (256).to_bytes(4, "little") + lzw_zeros(1100 << 20))
    code, out, err, peak = run_measured(["bomb.bvl"], tmp, env)
    check("bomb: refused", (code, err), (1, "Interpreter : bad binary format 'bomb.bvl'\nFile not found (-7)\n"))
    if MEASURED:
        check("bomb: expansion stopped near 256 MiB", peak < 400, True)


def stack_limit(tmp, env):
    """An unbounded recursion stops at the stack limit, long before the
    stack reaches the largest block; a recursion two million calls deep runs."""
    write(os.path.join(tmp, "endless.vlt"), "fun down n = 1 + down n + 1;;\nfun main = Iecholn down 0; 0;;\n")
    code, out, err, peak = run_measured(["endless.vlt"], tmp, env)
    check("endless recursion: error", (code, err.splitlines()[-1:]), (1, ["Out of memory (-1)"]))
    if MEASURED:
        check("endless recursion: stopped at the limit", peak < 400, True)
    write(os.path.join(tmp, "deep.vlt"),
          "fun build n l = if n == 0 then l else build n - 1 n :: l;;\n"
          "fun sum l = if l == nil then 0 else (hd l) + sum tl l;;\n"
          "fun main = Iecholn sum build 2000000 nil; 0;;\n")
    code, out, err = run(["deep.vlt"], tmp, env)
    check("deep recursion", (code, out.splitlines()[2:]), (0, [str(2000000 * 2000001 // 2 % (1 << 31))]))


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"), HOME=tmp)
    env.pop("VELTA_GC_STRESS", None)
    nesting(tmp, env)
    special_files(tmp, env)
    interrupt_blocked_write(tmp, env)
    format_limits(tmp, env)
    stack_limit(tmp, env)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("hostile input: all cases passed")
