#!/usr/bin/env python3
"""Times Velta against its peer runtimes; bench/run.sh installs and builds, then runs this.

Every benchmark of the suite exists as NAME.vlt, NAME.lua (run by Lua 5.4, by
LuaJIT and by LuaJIT without its JIT), NAME.ml (compiled by ocamlc, run by
ocamlrun) and NAME.py. Each prints one checksum as its last line; all must
agree. Runs alternate between the runtimes (Velta, then each peer, then again),
each keeps its best wall-clock time of N runs (with --cpu, its best user +
system CPU time, which drifts far less on a shared machine), and the table
shows the ratio Velta / peer: above 1, Velta is slower. Peak memory is
/usr/bin/time's %M.
"""
import argparse
import math
import os
import platform
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = os.path.join(TOP, "bench", "programs")
SUITE = ["fib", "loop", "sieve", "lists", "trees", "strings", "nbody", "interp", "higher", "forms", "calls", "matrix"]
SECTIONS = ["suite", "compile", "startup", "programs"]
TIME = "/usr/bin/time"
GENERATED_LINES = 100000


class Failure(Exception):
    pass


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def spawn(argv, cwd, wrap, cpu=False):
    """Runs wrap + argv once; the seconds are wall-clock, or with cpu the user +
    system time of the child (the one run since, as nothing else runs beside it)."""
    start, start_cpu = time.perf_counter(), children_cpu()
    proc = subprocess.run(wrap + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seconds = children_cpu() - start_cpu if cpu else time.perf_counter() - start
    return seconds, proc.stdout.decode("utf-8", "replace"), proc.returncode


def timed_run(argv, cwd, cpu=False):
    """Runs argv once as it is; returns (seconds, stdout text, exit status)."""
    return spawn(argv, cwd, [], cpu)


def memory_run(argv, cwd):
    """Runs argv once under /usr/bin/time; returns (peak KiB, stdout text, exit status)."""
    memfile = os.path.join(cwd, ".peak")
    _, out, status = spawn(argv, cwd, [TIME, "-f", "%M", "-o", memfile])
    with open(memfile) as f:
        # time writes "Command exited with non-zero status N" before %M on failure
        lines = [line.strip() for line in f.read().split("\n") if line.strip()]
    peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return peak, out, status


def last_line(text):
    # vlt starts its output with home= and guid= lines
    lines = [line.strip() for line in text.split("\n")
             if line.strip() and not line.startswith(("home=", "guid="))]
    return lines[-1] if lines else ""


class Runtime:
    def __init__(self, label, argv_for, prepare=None):
        self.label = label
        self.argv_for = argv_for  # NAME -> argv
        self.prepare = prepare    # NAME -> None, makes what argv_for needs


def runtimes(args):
    work = args.work
    suite = HERE

    def velta(name):
        return [args.vlt, os.path.join(suite, name + ".vlt")]

    def ocaml_prepare(name):
        source = os.path.join(suite, name + ".ml")
        # ocamlc writes .cmi and .cmo beside its source: compile a copy in the work folder.
        shutil.copy(source, os.path.join(work, name + ".ml"))
        with open(source) as f:
            libraries = ["str.cma"] if "Str." in f.read() else []
        run_checked(["ocamlc", "-o", name + ".byte"] + libraries + [name + ".ml"], work)

    peers = [
        Runtime("lua5.4", lambda n: ["lua5.4", os.path.join(suite, n + ".lua")]),
        Runtime("luajit", lambda n: ["luajit", os.path.join(suite, n + ".lua")]),
        Runtime("luajit -joff", lambda n: ["luajit", "-joff", os.path.join(suite, n + ".lua")]),
        Runtime("ocamlrun", lambda n: ["ocamlrun", os.path.join(work, n + ".byte")], ocaml_prepare),
        Runtime("python3", lambda n: [args.python, os.path.join(suite, n + ".py")]),
    ]
    return Runtime("Velta", velta), peers


def run_checked(argv, cwd):
    proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if proc.returncode != 0:
        raise Failure("%s failed:\n%s" % (" ".join(argv), proc.stdout.decode("utf-8", "replace")))
    return proc.stdout.decode("utf-8", "replace")


def geomean(values):
    values = [v for v in values if v and v > 0]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values))


def fmt_ratio(r):
    if r is None:
        return "-"
    return "%.2f" % r if r < 10 else "%.1f" % r


def table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    def line(row):
        cells = [str(c).ljust(widths[0]) if i == 0 else str(c).rjust(widths[i]) for i, c in enumerate(row)]
        return "  ".join(cells).rstrip()
    print(line(header))
    for row in rows:
        print(line(row))


def alternate(entries, runs, cwd, cpu=False):
    """entries: list of (key, argv). Runs each once under /usr/bin/time for its
    peak memory (a warm-up too), then runs them in turn, runs times over, for
    their time (CPU time with cpu). Returns key -> dict(best seconds, peak KiB,
    outputs, status)."""
    results = {key: {"best": None, "peak": 0, "outputs": [], "status": 0} for key, _ in entries}
    for key, argv in entries:
        peak, out, status = memory_run(argv, cwd)
        r = results[key]
        r["peak"] = peak
        r["outputs"].append(last_line(out))
        r["status"] = status
    for _ in range(runs):
        for key, argv in entries:
            seconds, out, status = timed_run(argv, cwd, cpu)
            r = results[key]
            if status != 0:
                r["status"] = status
            r["outputs"].append(last_line(out))
            if r["best"] is None or seconds < r["best"]:
                r["best"] = seconds
    return results


def run_suite(args, names):
    velta, peers = runtimes(args)
    for name in names:
        for p in peers:
            if p.prepare:
                p.prepare(name)
    print("== Suite: best %s of %d runs; ratio = Velta time / peer time (above 1: Velta is slower)"
          % (clock_name(args), args.runs))
    ratios = {p.label: [] for p in peers}
    time_rows, memory_rows = [], []
    problems = []
    for name in names:
        entries = [(velta.label, velta.argv_for(name))] + [(p.label, p.argv_for(name)) for p in peers]
        results = alternate(entries, args.runs, args.work, args.cpu)
        reference = results[velta.label]["outputs"][0]
        row = [name, reference, "%.3f" % results[velta.label]["best"]]
        mem = [name] + ["%.1f" % (results[k]["peak"] / 1024.0) for k, _ in entries]
        for key, _ in entries:
            r = results[key]
            wrong = [o for o in r["outputs"] if o != reference]
            if r["status"] != 0 or wrong:
                problems.append("%s/%s: exit status %d, printed %s, expected %s"
                                % (name, key, r["status"], sorted(set(r["outputs"])), reference))
        for p in peers:
            r = results[p.label]
            ratio = results[velta.label]["best"] / r["best"]
            ratios[p.label].append(ratio)
            bad = r["status"] != 0 or any(o != reference for o in r["outputs"])
            row.append(fmt_ratio(ratio) + ("!" if bad else ""))
        time_rows.append(row)
        memory_rows.append(mem)
        print("  %s done: %s" % (name, " ".join(row[2:])), file=sys.stderr)
    time_rows.append(["geometric mean", "", ""] + [fmt_ratio(geomean(ratios[p.label])) for p in peers])
    if "trees" in names and len(names) > 1:
        # the trees' cost is set by the collector's observable rules; targets leave them out
        others = [i for i, n in enumerate(names) if n != "trees"]
        time_rows.append(["  without trees", "", ""]
                         + [fmt_ratio(geomean([ratios[p.label][i] for i in others])) for p in peers])
    table(["benchmark", "checksum", "Velta s"] + [p.label for p in peers], time_rows)
    print()
    print("== Peak memory, MB (/usr/bin/time -f %M: maximum resident set size)")
    table(["benchmark", velta.label] + [p.label for p in peers], memory_rows)
    print()
    return problems


def clock_name(args):
    return "user + system CPU time" if args.cpu else "wall-clock time"


def run_compile(args):
    work = args.work
    for ext in ("vlt", "lua", "ml", "py"):
        with open(os.path.join(work, "gen." + ext), "w") as f:
            f.write(run_checked([sys.executable, os.path.join(HERE, "gencode.py"), ext, str(GENERATED_LINES)], work))
    lines = {}
    for ext in ("vlt", "lua", "ml", "py"):
        with open(os.path.join(work, "gen." + ext)) as f:
            lines[ext] = sum(1 for _ in f)
    entries = [
        ("vlt gen.vlt gen.bvl", [args.vlt, "gen.vlt", "gen.bvl"]),
        ("luac5.4 -p gen.lua", ["luac5.4", "-p", "gen.lua"]),
        ("ocamlc -c gen.ml", ["ocamlc", "-c", "gen.ml"]),
        ("luajit -b gen.lua gen.ljbc", ["luajit", "-b", "gen.lua", "gen.ljbc"]),
        ("python3: compile() of gen.py",
         [args.python, "-c", "import sys; compile(open(sys.argv[1]).read(), sys.argv[1], 'exec')", "gen.py"]),
    ]
    if os.path.exists(os.path.join(work, "gen.bvl")):
        os.remove(os.path.join(work, "gen.bvl"))
    results = alternate(entries, args.runs, work, args.cpu)
    problems = []
    for key, _ in entries:
        if results[key]["status"] != 0:
            problems.append("compile: %s exited with status %d" % (key, results[key]["status"]))
    if not os.path.exists(os.path.join(work, "gen.bvl")):
        problems.append("compile: vlt wrote no gen.bvl")
    print("== Compiler: generated sources of %s lines (Velta %d, Lua %d, OCaml %d, Python %d), best %s of %d runs"
          % (GENERATED_LINES, lines["vlt"], lines["lua"], lines["ml"], lines["py"], clock_name(args), args.runs))
    velta_best = results[entries[0][0]]["best"]
    rows = []
    for key, _ in entries:
        r = results[key]
        ratio = "" if key == entries[0][0] else fmt_ratio(velta_best / r["best"])
        rows.append([key, "%.3f" % r["best"], ratio, "%.1f" % (r["peak"] / 1024.0)])
    table(["command", "seconds", "Velta / it", "peak MB"], rows)
    print("(vlt also starts the machine and runs the empty main; luac5.4 -p only parses and compiles)")
    print()
    return problems


def run_startup(args):
    work = args.work
    with open(os.path.join(work, "empty.lua"), "w") as f:
        f.write("local function main() return 0 end\nmain()\n")
    with open(os.path.join(work, "empty.py"), "w") as f:
        f.write("def main():\n    return 0\n\n\nmain()\n")
    with open(os.path.join(work, "empty.ml"), "w") as f:
        f.write("let main () = 0\nlet () = ignore (main ())\n")
    run_checked(["ocamlc", "-o", "empty.byte", "empty.ml"], work)
    entries = [
        ("Velta: vlt empty.vlt", [args.vlt, os.path.join(PROGRAMS, "empty.vlt")]),
        ("lua5.4 empty.lua", ["lua5.4", "empty.lua"]),
        ("luajit empty.lua", ["luajit", "empty.lua"]),
        ("ocamlrun empty.byte", ["ocamlrun", "empty.byte"]),
        ("python3 empty.py", [args.python, "empty.py"]),
        ("/bin/true", ["/bin/true"]),
    ]
    runs = max(10, args.runs * 5)
    results = alternate(entries, runs, work, args.cpu)
    problems = ["start-up: %s exited with status %d" % (k, results[k]["status"])
                for k, _ in entries if results[k]["status"] != 0]
    floor = results["/bin/true"]["best"]
    print("== Start-up: an empty main run from source (Velta compiles it; OCaml's is compiled"
          " beforehand), best %s of %d runs;" % (clock_name(args), runs))
    print("   /bin/true shows what starting any process costs here; the ratio compares the time above it")
    velta_above = results[entries[0][0]]["best"] - floor
    rows = []
    for key, _ in entries:
        r = results[key]
        above = r["best"] - floor
        ratio = "" if key in (entries[0][0], "/bin/true") else fmt_ratio(velta_above / above if above > 0 else None)
        rows.append([key, "%.1f" % (r["best"] * 1000.0), "%.1f" % (above * 1000.0), ratio,
                     "%.1f" % (r["peak"] / 1024.0)])
    table(["command", "ms", "ms above /bin/true", "Velta / it", "peak MB"], rows)
    print()
    return problems


def run_programs(args):
    names = sorted(n[:-4] for n in os.listdir(PROGRAMS) if n.endswith(".vlt"))
    entries = [(n, [args.vlt, os.path.join(PROGRAMS, n + ".vlt")]) for n in names]
    results = alternate(entries, args.runs, args.work, args.cpu)
    print("== Velta programs of bench/programs, best %s of %d runs" % (clock_name(args), args.runs))
    rows = [[n, "%d" % round(results[n]["best"] * 1000.0), "%.1f" % (results[n]["peak"] / 1024.0),
             results[n]["outputs"][0]] for n in names]
    table(["program", "ms", "peak MB", "last line"], rows)
    print()
    return ["programs: %s exited with status %d" % (n, results[n]["status"]) for n in names if results[n]["status"] != 0]


def first_line(argv):
    try:
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return proc.stdout.decode("utf-8", "replace").strip().split("\n")[0]
    except OSError as e:
        return str(e)


def machine_report(args):
    model = ""
    try:
        for line in run_checked(["lscpu"], args.work).split("\n"):
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except (Failure, OSError):
        model = platform.processor()
    commit = first_line(["git", "-C", TOP, "describe", "--always", "--dirty"])
    if commit.startswith("fatal") or not commit:
        commit = "none: not a git checkout"
    print("Machine: %s, %d cores (nproc), load average %s" % (model, os.cpu_count() or 0, loadavg()))
    print("Velta: %s (commit %s)" % (args.vlt, commit))
    print("Peers: %s, %s, OCaml %s, %s" % (
        first_line(["lua5.4", "-v"]).split("  ")[0], first_line(["luajit", "-v"]).split(" -- ")[0],
        first_line(["ocamlc", "-version"]), first_line([args.python, "--version"])))
    print()


def loadavg():
    try:
        return " ".join("%.2f" % x for x in os.getloadavg())
    except OSError:
        return "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vlt", required=True, help="the vlt executable (a Release build)")
    parser.add_argument("--work", required=True, help="a folder for compiled and generated files")
    parser.add_argument("--python", default=sys.executable, help="the Python 3 peer")
    parser.add_argument("-n", "--runs", type=int, default=3, help="runs of each program; the best counts (3)")
    parser.add_argument("--cpu", action="store_true",
                        help="time each run by its user + system CPU time rather than wall-clock time")
    parser.add_argument("what", nargs="*",
                        help="sections (%s) or suite benchmarks (%s); a bare number sets the runs; default: all"
                             % (", ".join(SECTIONS), ", ".join(SUITE)))
    args = parser.parse_args()
    args.vlt = os.path.abspath(args.vlt)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    sections, names = [], []
    for w in args.what:
        if w.isdigit():
            args.runs = int(w)
        elif w in SECTIONS:
            sections.append(w)
        elif w in SUITE:
            names.append(w)
        else:
            parser.error("unknown section or benchmark: %s" % w)
    if args.runs < 1:
        parser.error("runs must be at least 1")
    if names and "suite" not in sections:
        sections.append("suite")
    if not sections:
        sections = list(SECTIONS)
    if not names:
        names = list(SUITE)

    machine_report(args)
    problems = []
    try:
        if "suite" in sections:
            problems += run_suite(args, names)
        if "compile" in sections:
            problems += run_compile(args)
        if "startup" in sections:
            problems += run_startup(args)
        if "programs" in sections:
            problems += run_programs(args)
    except Failure as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    print("Load average at the end: %s" % loadavg())
    if problems:
        print("\nFAILED checks:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print("All checksums agree.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
