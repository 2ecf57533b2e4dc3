#!/usr/bin/env python3
"""The command line of vlt: start-up lines, the argument walk, error reports and exit status."""
import hashlib
import hmac
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

VLT = sys.argv[1]
BANNER = ("Velta Virtual Machine\n"
          "V2.2.3 - compiler and virtual machine for Linux\n"
          + "-" * 60 + "\n")
USAGE = "vlt [-h] [source.vlt*|list.lvlt] [binary.bvl]\n"

failures = []


def run(args, cwd, env):
    p = subprocess.run([VLT] + args, cwd=cwd, env=env, capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


with tempfile.TemporaryDirectory() as tmp:
    docs = os.path.join(tmp, "docs")
    env = dict(os.environ, XDG_DOCUMENTS_DIR=docs, HOME=tmp)
    env.pop("VELTA_GC_STRESS", None)
    env.pop("VELTA_LOG", None)
    with open(os.path.join(tmp, "bad.bvl"), "wb") as f:
        f.write(b"NOTVLT\0\0\0\0\0\0")
    with open(os.path.join(tmp, "empty.bvl"), "wb") as f:
        f.write(b"VLT\0" + (256).to_bytes(4, "little"))
    with open(os.path.join(tmp, "list.lvlt"), "wb") as f:
        f.write(b"# comment\n/skip.vlt\n;skip.vlt\n\nnotes.txt\r\nmissing.VLT\n")

    # The machine id itself is never shown: "guid=" is the id for Velta's
    # application id, HMAC-SHA-256 keyed with the machine id, as a v4 UUID.
    try:
        raw = bytes.fromhex(open("/etc/machine-id").read().strip())
        mac = bytearray(hmac.new(raw, bytes.fromhex("7bb7b84fcccb40d5b0e9e20d92618771"), hashlib.sha256).digest()[:16])
        mac[6] = mac[6] & 0x0F | 0x40
        mac[8] = mac[8] & 0x3F | 0x80
        machine_id = str(uuid.UUID(bytes=bytes(mac)))
    except (OSError, ValueError):
        machine_id = ""
    start = f"home={docs}/\nguid={machine_id}\n"
    missing_out = "Interpreter : cannot open binary file 'out.bvl'\nFile not found (-7)\n"
    # Nothing named and no out.bvl: the usage line and how to run a source follow.
    no_program = missing_out + USAGE + "To run a program: vlt NAME.vlt [arguments]\n"
    os.makedirs(os.path.join(tmp, "folder.vlt"))
    os.makedirs(os.path.join(tmp, "examples"))
    open(os.path.join(tmp, "notes.txt"), "w").close()

    # (arguments, exit status, standard error); standard output is always the two start-up lines.
    cases = [
        ([], 1, no_program),
        (["-h"], 0, ""),                         # level 1 is hidden under the default mask
        (["-verbose", "-h"], 0, BANNER + USAGE + "entering loop\nend of line\n"),
        (["-h", "nothing.vlt"], 0, ""),          # -h ends the walk
        (["arg1", "arg2"], 1, no_program),       # program arguments, then the default binary
        (["examples", "notes.txt"], 1, no_program + "'examples' is a directory, not a source\n"
                                                  "'notes.txt' is not a source (NAME.vlt): it was passed to the program\n"),
        (["x.bvl"], 1, "Interpreter : cannot open binary file 'x.bvl'\nFile not found (-7)\n"),
        (["bad.bvl"], 1, "Interpreter : bad binary format 'bad.bvl'\nFile not found (-7)\n"),
        (["empty.bvl"], 1, "Interpreter : bad binary format 'empty.bvl'\nFile not found (-7)\n"),
        (["a.bvl", "b.BVL"], 1,                   # shown whatever the mask
         "Compiler : error : too many binary files in the command line\nSyntax error (-5)\n"),
        (["a.bvl", "x.vlt"], 1,
         "Compiler : error : source file after a binary file in the command line\nSyntax error (-5)\n"),
        (["-verbose", "a.bvl", "b.bvl"], 1,
         "Compiler : error : too many binary files in the command line\nSyntax error (-5)\n"),
        (["-verbose", "a.bvl", "x.vlt"], 1,
         "Compiler : error : source file after a binary file in the command line\nSyntax error (-5)\n"),
        (["missing.VLT"], 1, BANNER + "Parser : cannot open file missing.VLT\nFile not found (-7)\n"),
        (["-verbose", "none.lvlt"], 1, "Compiler : cannot open file none.lvlt\nFile not found (-7)\n"),
        (["list.lvlt"], 1, BANNER + "Parser : cannot open file missing.VLT\nFile not found (-7)\n"),
        (["x.vlt.txt"], 1, no_program),           # not a source: a program argument
        (['"q.vlt"'], 1, no_program),             # quoted: the ending decides, so an argument
        (["folder.vlt"], 1, BANNER + "Parser : cannot open file folder.vlt\nParser : folder.vlt is a directory\n"
                                     "File not found (-7)\n"),
    ]
    for args, status, stderr in cases:
        code, out, err = run(args, tmp, env)
        name = " ".join(args) or "(no arguments)"
        check(name + ": status", code, status)
        check(name + ": stdout", out, start)
        # Verbose runs also show the collector's lines at teardown.
        if "-verbose" in args:
            err = "".join(l + "\n" for l in err.splitlines() if not l.startswith("#GC : "))
        check(name + ": stderr", err, stderr)

    check("documents folder created", os.path.isdir(docs), True)

    # Several sources share one program; a list file names sources; a bytecode
    # file written with them runs the same; "out.bvl" beside vlt is the default.
    def write(name, text):
        path = os.path.join(tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    write("lib/a.vlt", "fun twice x = x * 2;;\nfun name = \"first\";;\n")
    write("b.vlt", "fun early = name;;\nfun name = \"second\";;\n"
                   "fun main = Iecholn twice 21; Secholn early; Secholn name; 0;;\n")
    write("lib/A.VLT", "fun twice x = x * 2;;\nfun name = \"first\";;\n")
    write("prog.lvlt", "# the library first\nlib/A.VLT\n#b.vlt\nb.vlt\nREADME.txt\n")
    multi = "42\nfirst\nsecond\n"
    for args, want in [
        (["lib/a.vlt", "b.vlt"], multi),
        (["prog.lvlt"], multi),
        (["lib/a.vlt", "b.vlt", "out/sub/prog.bvl"], multi),
        (["out/sub/prog.bvl"], multi),
    ]:
        code, out, err = run(args, tmp, env)
        name = " ".join(args)
        check(name + ": status", code, 0)
        check(name + ": stdout", out, start + want)
    code, out, err = run(["lib/a.vlt", "b.vlt", "out/sub/prog.bvl"], tmp, dict(env))
    check("written line", "Compiler : out/sub/prog.bvl written\n" in err, True)

    # VELTA_LOG replaces the masks that start-up sets: the program's output
    # alone, with the failures (and what the compiler said about a failing
    # declaration), a mask of levels, or everything; -verbose still wins.
    write("divide.vlt", "fun ratio a b =\n  a / b;;\nfun main = Iecholn ratio 7 2; Iecholn ratio 1 0; 0;;\n")
    write("typo.vlt", "fun fine x = x;;\nfun bad x = x + \"s\";;\nfun main = 0;;\n")
    typo_report = ("Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"
                   "Compiler : error compiling function 'bad'\n>line 2 in 'typo.vlt' :\n"
                   ">fun bad x = x + \"s\";;\n>                   ^\nSyntax error (-5)\n")
    for setting, args, status, want_out, want_err in [
        ("program", ["lib/a.vlt", "b.vlt"], 0, multi, ""),
        ("program", ["divide.vlt"], 1, "3\n", ""),
        ("errors", ["lib/a.vlt", "b.vlt"], 0, multi, ""),
        ("errors", ["divide.vlt"], 1, "3\n",
         "BCdiv : division by zero\nat 'ratio' in divide.vlt:2\nDivision by zero (-3)\n"),
        ("errors", ["typo.vlt"], 1, "", typo_report),
        ("errors", ["x.bvl"], 1, "", "Interpreter : cannot open binary file 'x.bvl'\nFile not found (-7)\n"),
        ("0x8", ["typo.vlt"], 1, "", "Compiler (0): fine : fun [u0] u0\n" + typo_report[:-len("Syntax error (-5)\n")]),
        ("all", ["-h"], 0, "", BANNER + USAGE + "entering loop\nend of line\n"),
        ("program", ["-verbose", "-h"], 0, "", BANNER + USAGE + "entering loop\nend of line\n"),
        ("loud", ["-h"], 0, "", "VELTA_LOG : 'loud' ignored (a mask, program, errors or all)\n"),
    ]:
        code, out, err = run(args, tmp, dict(env, VELTA_LOG=setting))
        name = f"VELTA_LOG={setting} " + " ".join(args)
        err = "".join(l + "\n" for l in err.splitlines() if not l.startswith("#GC : "))
        check(name + ": status", code, status)
        check(name + ": stdout", out, start + want_out)
        check(name + ": stderr", err, want_err)

    # A run-time error names the function and, when compiled in this run, the
    # source line, across files and in the initialisation of globals; a
    # bytecode file holds no names, so the code offset stands for them.
    write("lib/zero.vlt", "var zero = 0;;\nfun third x =\n  let x - 1 -> y in\n  (y * 2) / zero;;\n")
    write("use.vlt", "fun main =\n  Iecholn third 4;\n  Iecholn third 1;\n  0;;\n")
    write("init.vlt", "var half = 1 / 2;;\nvar broken =\n  7 % (half * 2);;\nfun main = 0;;\n")
    for args, want_err in [
        (["lib/zero.vlt", "use.vlt", "where.bvl"], "BCdiv : division by zero\nat 'third' in lib/zero.vlt:4\n"),
        (["where.bvl"], "BCdiv : division by zero\nat code offset 22 (function 0)\n"),
        (["init.vlt"], "BCmod : division by zero\nat the initialisation of globals in init.vlt:3\n"),
    ]:
        code, out, err = run(args, tmp, dict(env, VELTA_LOG="errors"))
        name = "where: " + " ".join(args)
        check(name + ": status", code, 1)
        check(name + ": stderr", err, want_err + "Division by zero (-3)\n")

    # Ctrl-C and SIGTERM stop a program that computes or waits for events, and
    # end vlt by that signal (the shell shows 130 or 143). Output goes to a
    # terminal, where each line is written at once.
    write("busy.vlt", "fun main = Secholn \"ready\"; while 1 do 0; 0;;\n")
    write("waits.vlt", "fun tick t = 0;;\nfun main = timerStart 100000 #tick; Secholn \"ready\"; 0;;\n")
    for program, sig in [("busy.vlt", signal.SIGINT), ("waits.vlt", signal.SIGINT),
                         ("busy.vlt", signal.SIGTERM), ("waits.vlt", signal.SIGTERM)]:
        master, slave = pty.openpty()
        p = subprocess.Popen([VLT, program], cwd=tmp, env=dict(env, VELTA_LOG="program"), stdout=slave,
                             stderr=subprocess.DEVNULL)
        os.close(slave)
        seen = b""
        while b"ready" not in seen:
            seen += os.read(master, 100)
        p.send_signal(sig)
        check(f"{program} ended by {sig.name}", p.wait(timeout=60), -sig)
        os.close(master)

    # Without arguments, out.bvl beside the executable is loaded and run.
    exe_dir = os.path.join(tmp, "bin")
    os.makedirs(exe_dir)
    shutil.copy(VLT, os.path.join(exe_dir, "vlt"))
    shutil.copy(os.path.join(tmp, "out/sub/prog.bvl"), os.path.join(exe_dir, "out.bvl"))
    p = subprocess.run([os.path.join(exe_dir, "vlt")], cwd=tmp, env=env, capture_output=True, timeout=60)
    check("default out.bvl: status", p.returncode, 0)
    check("default out.bvl: stdout", p.stdout.decode(), start + multi)

    # -dump lists the natives registered after it, then the run ends with status 2 internally.
    code, out, err = run(["-dump", "b.vlt"], tmp, env)
    lines = out.split("\n")
    check("-dump first native", lines[2], "ochra;0;fun[]I")
    check("-dump type line", ";-1;Timer" in lines, True)

    # Without a documents folder to be found, the home is none.
    env_none = dict(env, XDG_DOCUMENTS_DIR="relative/path")
    env_none.pop("HOME", None)
    code, out, err = run(["-h"], tmp, env_none)
    check("no home", out, f"home=none\nguid={machine_id}\n")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("cli: all cases passed")
