#!/usr/bin/env python3
"""Benchmark of purgdir-dos and purgdir-os2 beside rm -rf, find -delete, du -sb
and a minimal deletion loop of our own (bench-floor).

Started by bench/run, which builds the programs and the tools first. Every
figure is a median over --runs runs; the commands of a shape take turns
(A B C ... A B C ...), and every run starts on a freshly made tree whose
creation is not timed. See docs/performance.md, which --docs rewrites.
"""

import argparse
import datetime
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

# name: (generator shape, count at full size, count at tiny size, what it is)
SHAPES = {
    "flat": ("flat", 100_000, 1_000, "100,000 empty files in one directory"),
    "flat-400k": ("flat", 400_000, 4_000, "the flat shape with 400,000 files"),
    "spread": ("spread", 100_000, 1_000, "100,000 small files, 5 per directory, 20,000 directories"),
    "wide": ("wide", 20_000, 200, "20,000 subdirectories of one directory, one small file in each"),
    "wide-2500": ("wide", 2_500, 25, "the wide shape with 2,500 subdirectories"),
    "deep": ("deep", 3_000, 60, "a chain of 3,000 directories, one small file in each"),
    "attributed": ("attributed", 100_000, 1_000,
                   "spread; user.DOSATTRIB \"0x20\" on 1 file in 10, mode 0444 on 1 in 100"),
    "data": ("data", 1_000, 10, "1,000 files of 200 KiB"),
}
# Real trees, rebuilt from the tests' manifests with their recorded sizes
# (sparse files): the same at every size.
TREES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "trees")
REAL_TREES = {
    "node-modules": "a node_modules of 386 packages (11,600 entries, dot names at many depths)",
    "git-checkout": "a git checkout with its .git (1,831 entries)",
    "usr-include": "the /usr/include of a Debian 12 machine (8,821 entries, long paths)",
}
for _name, _what in REAL_TREES.items():
    _manifest = os.path.join(TREES, _name + ".tsv.gz")
    SHAPES[_name] = ("manifest", _manifest, _manifest, _what)
SHAPE_ORDER = ["flat", "flat-400k", "spread", "wide", "wide-2500", "deep", "attributed", "data",
               "node-modules", "git-checkout", "usr-include"]
# At the tiny size only the smallest real tree runs, to keep CI's run short.
TINY_LEFT_OUT = {"node-modules", "usr-include"}

# The statistics pass answers the two questions of the DOS edition: y to the
# first, n to the second, so it counts the tree and deletes nothing. Its
# output goes to a file (not /dev/null, where the first question would be
# skipped), which also lets the benchmark check the counts it reports.
STATS_ANSWERS = b"y\r\nn\r\n"
# A whole DOS run that asks: y to both questions, the statistics and then
# the walk, with the report in the output file (whose counts are checked).
BOTH_ANSWERS = b"y\r\ny\r\n"

# Target ratios to the reference, per shape ("*": every other shape). The
# DOS runs that write nothing during the walk purge independent subtrees at
# once; the ordered runs (DOS verbose, -t- verbose too, and OS/2 verbose)
# keep one walking thread and take the attribute lookups ahead. The OS/2
# run without -v removes ahead of its walk on the run's threads: on the
# shapes of RELATIVE_TARGETS its ratio is within the margin of the DOS
# edition's -n on the same shape.
CONCURRENT_TARGETS = {"spread": 0.5, "wide": 0.5, "node-modules": 0.5, "flat": 0.8}
ORDERED_TARGETS = {"flat": 1.0, "flat-400k": 1.0, "*": 1.05}
RELATIVE_TARGETS = {"os2-n": ("dos-n", 0.05, ["spread", "wide", "node-modules", "usr-include"])}

# key: label, kind (delete or count), reference, targets or None
COMMANDS = {
    "rm": ("rm -rf", "delete", None, None),
    "find": ("find -delete", "delete", "rm", None),
    "xargs": ("xargs -P8 rm -rf", "delete", "rm", None),
    "floor": ("floor (one thread)", "delete", "rm", None),
    "dos-n": ("purgdir-dos -n", "delete", "rm", {**CONCURRENT_TARGETS, "*": 1.3}),
    "dos-both": ("purgdir-dos answering y, y", "delete", "rm", {**CONCURRENT_TARGETS, "*": 1.3}),
    "dos-nt": ("purgdir-dos -nt-", "delete", "rm", {**CONCURRENT_TARGETS, "*": 1.4}),
    "dos-nv": ("purgdir-dos -nv", "delete", "rm", ORDERED_TARGETS),
    "dos-ntv": ("purgdir-dos -nt-v", "delete", "rm", ORDERED_TARGETS),
    "os2-n": ("purgdir-os2 -n", "delete", "rm", ORDERED_TARGETS),
    "os2-nv": ("purgdir-os2 -nv", "delete", "rm", ORDERED_TARGETS),
    "du": ("du -sb", "count", None, None),
    "dos-stats": ("purgdir-dos statistics", "count", "du", {"*": 2.0}),
}
COMMAND_ORDER = ["rm", "floor", "find", "xargs", "dos-n", "dos-both", "dos-nt", "dos-nv", "dos-ntv", "os2-n",
                 "os2-nv", "du", "dos-stats"]
EDITIONS = ["dos-n", "dos-both", "dos-nt", "dos-nv", "dos-ntv", "os2-n", "os2-nv"]
# Standard input of each command (default /dev/null).
ANSWERS = {"dos-stats": STATS_ANSWERS, "dos-both": BOTH_ANSWERS}

RSS_LIMIT_KIB = 32 * 1024
# The scaling checks: (larger shape, smaller shape, largest time ratio).
# The wide shape has 8 times the entries, the flat one 4 times (rm -rf takes
# about 4.1 times the time there).
SCALING = [("wide", "wide-2500", 9.0), ("flat-400k", "flat", 4.4)]

# The thread-scaling table: purgdir-dos -n with PURGDIR_THREADS at each of
# these (None: unset, the program's own default from the online CPUs) on
# these shapes, whichever of them run.
THREAD_COUNTS = ["1", "2", "4", "8", None]
THREAD_SHAPES = ["spread", "node-modules"]


def target_for(key, shape):
    targets = COMMANDS[key][3]
    if targets is None:
        return None
    return targets.get(shape, targets.get("*"))

# The OS/2 edition refuses read-only files and ends with code 6 at the first
# one; on the attributed shape it runs on the same tree without them.
TREE_VARIANT = {("os2-n", "attributed"): "attributed-rw", ("os2-nv", "attributed"): "attributed-rw"}
# Commands that cannot run on a shape at all, and why.
NOT_RUN = {
    ("os2-n", "deep"): "paths longer than 63 characters stop the OS/2 edition (its current-directory query)",
    ("os2-nv", "deep"): "paths longer than 63 characters stop the OS/2 edition (its current-directory query)",
}


def log(message):
    print(f"{datetime.datetime.now():%H:%M:%S} {message}", file=sys.stderr, flush=True)


class Tools:
    def __init__(self, build):
        def find(*parts):
            path = os.path.join(build, *parts)
            if not os.access(path, os.X_OK):
                sys.exit(f"bench: {path} is missing; bench/run builds it")
            return os.path.abspath(path)

        self.dos = find("dos", "purgdir-dos")
        self.os2 = find("os2", "purgdir-os2")
        self.tree = find("bench", "bench-tree")
        self.launch = find("bench", "bench-launch")
        self.floor = find("bench", "bench-floor")

    def argv(self, key):
        return {
            "rm": ["rm", "-rf", "tree"],
            "find": ["find", "tree", "-delete"],
            # The tree's top entries, eight rm -rf at a time (NUL-separated
            # names from find), then the emptied top itself.
            "xargs": ["sh", "-c", "find tree -mindepth 1 -maxdepth 1 -print0 | xargs -0 -r -P8 -n64 rm -rf"
                      " && rm -rf tree"],
            "floor": [self.floor, "tree"],
            "dos-n": [self.dos, "-n"],
            "dos-both": [self.dos],
            "dos-nt": [self.dos, "-nt-"],
            "dos-nv": [self.dos, "-nv"],
            "dos-ntv": [self.dos, "-nt-v"],
            "os2-n": [self.os2, "-n"],
            "os2-nv": [self.os2, "-nv"],
            "du": ["du", "-sb", "tree"],
            "dos-stats": [self.dos],
        }[key]


class Failure(Exception):
    pass


class Bench:
    def __init__(self, tools, scratch, tiny):
        self.tools = tools
        self.scratch = scratch
        self.top = os.path.join(scratch, "top")
        self.tree = os.path.join(self.top, "tree")
        self.tiny = tiny
        self.answers = {}
        for key, answers in ANSWERS.items():
            self.answers[key] = os.path.join(scratch, "answers-" + key)
            with open(self.answers[key], "wb") as f:
                f.write(answers)
        self.env = dict(os.environ)
        self.env.pop("PURGDIR", None)  # no configuration file of the user's
        self.env.pop("PURGDIR_THREADS", None)  # the programs' default, unless a run sets it
        self.env["PURGDIR_ROOT"] = scratch
        self.env["LC_ALL"] = "C"

    def make(self, shape, variant=None):
        gen_shape, full, tiny, _ = SHAPES[shape]
        if variant:
            gen_shape = variant
        count = tiny if self.tiny else full
        if os.path.lexists(self.top):
            self.clear()
        os.mkdir(self.top)
        out = subprocess.run([self.tools.tree, gen_shape, self.tree, str(count)],
                             check=True, capture_output=True, text=True).stdout
        files, dirs, size = (int(x) for x in out.split())
        return {"files": files, "dirs": dirs, "bytes": size, "real": gen_shape == "manifest"}

    def clear(self):
        if os.path.lexists(self.tree):
            subprocess.run([self.tools.floor, self.tree], check=True)
        shutil.rmtree(self.top)

    def run(self, key, sizes, threads=None):
        """One timed run; `threads` sets PURGDIR_THREADS (None: unset)."""
        out = os.path.join(self.scratch, "out")
        err = os.path.join(self.scratch, "err")
        stdin = self.answers.get(key, "/dev/null")
        env = self.env
        if threads is not None:
            env = dict(self.env, PURGDIR_THREADS=threads)
        # What an edition must leave of a real tree, worked out before it runs;
        # what a counting command must leave: everything as it was.
        kept = self.kept_by_rule(key) if sizes["real"] else []
        before = self.state() if COMMANDS[key][1] == "count" else None
        line = subprocess.run([self.tools.launch, "-C", self.top, "-i", stdin, "-o", out, "-e", err, "--"]
                              + self.tools.argv(key), check=True, capture_output=True, text=True,
                              env=env).stdout
        wall, cpu, rss, code = line.split()
        result = {"wall": float(wall), "cpu": float(cpu), "rss": int(rss), "code": int(code)}
        self.check(key, result["code"], sizes, kept, out, err, before)
        return result

    def check(self, key, code, sizes, kept, out, err, before=None):
        def fail(why):
            text = ""
            for path in (out, err):
                try:
                    with open(path, "rb") as f:
                        tail = f.read()[-600:].decode("latin-1")
                except OSError:
                    continue
                if tail:
                    text += f"\n--- {os.path.basename(path)} ---\n{tail}"
            raise Failure(why + text)

        kind = COMMANDS[key][1]
        expected_code = 0
        if key in ("os2-n", "os2-nv") and any(why == "too deep" for _, why in kept):
            expected_code = 179  # the GetDir report of what the walk left, after the walk
        if key == "dos-stats":
            if code != 1:
                fail(f"exit code {code}, expected 1 (the second question answered n)")
            self.check_report(out, sizes, fail)
        elif code != expected_code:
            fail(f"exit code {code}, expected {expected_code}")
        elif key == "dos-both":
            self.check_report(out, sizes, fail)
        if not os.path.isdir(self.top):
            fail(f"{self.top} is gone")
        if kind == "delete":
            left = set(self.left_over())
            allowed = {path for path, _ in kept}
            wrong = sorted(left - allowed)
            if wrong:
                fail(f"left in place: {', '.join(wrong[:5])}")
            gone = sorted(allowed - left)
            if gone:
                fail(f"removed but kept by a rule: {', '.join(gone[:5])}")
        else:
            changed = state_difference(before, self.state())
            if changed:
                fail(f"the tree was changed: {', '.join(changed[:5])}")

    def left_over(self):
        """Every path left below the top, relative to it, directories with a '/'."""
        left = []
        for rel, _, dirnames, filenames in walk(self.top):
            for d in dirnames:
                left.append(os.path.normpath(os.path.join(rel, d)) + "/")
            for f in filenames:
                left.append(os.path.normpath(os.path.join(rel, f)))
        return left

    def state(self):
        """Every entry below the top with what a change to it would show: its
        kind and mode, size, inode, modification time and attribute record."""
        entries = {}
        for rel, fd, dirnames, filenames in walk(self.top):
            for name in dirnames + filenames:
                st = os.stat(name, dir_fd=fd, follow_symlinks=False)
                try:
                    record = os.getxattr(f"/proc/self/fd/{fd}/{name}", "user.DOSATTRIB",
                                         follow_symlinks=False)
                except OSError:
                    record = None
                entries[os.path.normpath(os.path.join(rel, name))] = (
                    st.st_mode, st.st_size, st.st_ino, st.st_mtime_ns, record)
        return entries

    def kept_by_rule(self, key):
        """What a delete command must leave of the real tree made now, with why:
        the editions keep names beginning with "." (DOS every such entry, OS/2
        such directories), OS/2 cannot take a directory whose path below the
        drive root (top/tree/...) passes the 63 characters of its query, and
        every directory above one of these stays. rm -rf, find and the floor
        leave nothing."""
        if key not in EDITIONS:
            return []
        kept = []
        below_top = os.path.relpath(self.tree, self.top)
        for rel_tree, _, dirnames, filenames in walk(self.tree):
            rel = os.path.normpath(os.path.join(below_top, rel_tree))
            for name in dirnames + filenames:
                path = os.path.normpath(os.path.join(rel, name))
                is_dir = name in dirnames
                parts = path.split("/")
                why = None
                if key in ("os2-n", "os2-nv"):
                    dirs = parts if is_dir else parts[:-1]
                    if any(p.startswith(".") for p in dirs):
                        why = "dot"
                    elif any(len("/".join(["top"] + parts[:i + 1])) > 63 for i in range(len(dirs))):
                        why = "too deep"
                elif any(p.startswith(".") for p in parts):
                    why = "dot"
                if why:
                    kept.append((path + ("/" if is_dir else ""), why))
        above = set()
        for path, _ in kept:
            parts = path.rstrip("/").split("/")
            for i in range(1, len(parts)):
                above.add("/".join(parts[:i]) + "/")
        kept += [(p, "above") for p in sorted(above)]
        if key in ("os2-n", "os2-nv") and any(why == "too deep" for _, why in kept):
            kept.append(("ERRORINF.$$$", "report"))
        return kept

    @staticmethod
    def check_report(out, sizes, fail):
        # The counts are whole: they never wrap, however large the tree.
        expected = {
            "To be deleted  :": sizes["files"],
            "To be removed  :": sizes["dirs"],
            "To be recovered:": sizes["bytes"],
        }
        with open(out, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        for label, value in expected.items():
            found = [line for line in lines if line.startswith(label)]
            if not found:
                fail(f"no line {label!r} in the report")
            number = int(found[0][len(label):].split()[0])
            if number != value:
                fail(f"{label.strip()} {number}, expected {value}")


def walk(top):
    """Each directory below `top`, `top` itself first and each before what it
    holds: its path relative to `top` ("." for `top`), a descriptor of it
    (good until the next step), and the names of its directories (a link to
    a directory among them, never followed) and of the rest. It goes from
    descriptor to descriptor with one open at a time and no recursion, as
    fts does: the deep shape is deeper than Python's stack, its paths
    longer than the system takes, its depth more than a descriptor limit."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    rel = "."
    levels = []  # per level: its path and the subdirectories still to enter
    try:
        while True:
            dirnames, filenames = [], []
            with os.scandir(fd) as it:
                for entry in it:
                    (dirnames if entry.is_dir() else filenames).append(entry.name)
            yield rel, fd, dirnames, filenames
            levels.append((rel, list(reversed(dirnames))))
            while levels:
                here, todo = levels[-1]
                child = None
                while todo and child is None:
                    name = todo.pop()
                    try:
                        child = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW,
                                        dir_fd=fd)
                    except OSError:
                        pass  # a link, or gone
                if child is not None:
                    os.close(fd)
                    fd, rel = child, os.path.normpath(os.path.join(here, name))
                    break
                levels.pop()
                if levels:
                    up = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                    os.close(fd)
                    fd = up
            if not levels:
                return
    finally:
        os.close(fd)


def state_difference(before, after):
    """The paths whose entries differ between two Bench.state() listings:
    gone, new or changed."""
    gone = [f"{p} gone" for p in sorted(before.keys() - after.keys())]
    new = [f"{p} new" for p in sorted(after.keys() - before.keys())]
    changed = [f"{p} changed" for p in sorted(before.keys() & after.keys()) if before[p] != after[p]]
    return gone + new + changed


def summarize(cell):
    walls = [x["wall"] for x in cell["runs"]]
    if walls and "failure" not in cell:
        cell["median"] = statistics.median(walls)
        cell["cpu"] = statistics.median(x["cpu"] for x in cell["runs"])
        cell["rss"] = max(x["rss"] for x in cell["runs"])


def measure(bench, shapes, commands, runs, shape_done=None):
    """Runs every command on every shape, the commands of a shape in turn.
    shape_done(results, shapes_so_far) is called after each shape."""
    results = {}
    failures = []
    for shape in shapes:
        active = [k for k in commands if (k, shape) not in NOT_RUN]
        for key in active:
            results[(key, shape)] = {"runs": []}
        for r in range(runs):
            for key in active:
                cell = results[(key, shape)]
                if "failure" in cell:
                    continue
                sizes = bench.make(shape, TREE_VARIANT.get((key, shape)))
                cell["sizes"] = sizes
                try:
                    cell["runs"].append(bench.run(key, sizes))
                except Failure as e:
                    cell["failure"] = str(e).splitlines()[0]
                    failures.append(f"{COMMANDS[key][0]} on {shape}: {e}")
                    log(f"  FAILED {COMMANDS[key][0]} on {shape}: {e}")
                bench.clear()
            done = ", ".join(f"{COMMANDS[k][0]} {results[(k, shape)]['runs'][-1]['wall']:.3f}s"
                             for k in active if results[(k, shape)]["runs"]
                             and "failure" not in results[(k, shape)])
            log(f"{shape} run {r + 1}/{runs}: {done}")
        for key in active:
            summarize(results[(key, shape)])
        if shape_done:
            shape_done(results, shapes[:shapes.index(shape) + 1])
    return results, failures


def measure_threads(bench, shapes, runs):
    """purgdir-dos -n at each of THREAD_COUNTS on each of `shapes`, the counts
    of a shape in turn; results keyed by (threads, shape)."""
    results = {}
    failures = []
    for shape in shapes:
        for t in THREAD_COUNTS:
            results[(t, shape)] = {"runs": []}
        for r in range(runs):
            for t in THREAD_COUNTS:
                cell = results[(t, shape)]
                if "failure" in cell:
                    continue
                sizes = bench.make(shape)
                cell["sizes"] = sizes
                try:
                    cell["runs"].append(bench.run("dos-n", sizes, threads=t))
                except Failure as e:
                    cell["failure"] = str(e).splitlines()[0]
                    failures.append(f"purgdir-dos -n with PURGDIR_THREADS={t or 'unset'} on {shape}: {e}")
                    log(f"  FAILED purgdir-dos -n with PURGDIR_THREADS={t or 'unset'} on {shape}: {e}")
                bench.clear()
            done = ", ".join(f"{t or 'default'} {results[(t, shape)]['runs'][-1]['wall']:.3f}s"
                             for t in THREAD_COUNTS if results[(t, shape)]["runs"]
                             and "failure" not in results[(t, shape)])
            log(f"{shape} threads run {r + 1}/{runs}: {done}")
        for t in THREAD_COUNTS:
            summarize(results[(t, shape)])
    return results, failures


def ratio(results, key, shape, ref):
    a = results.get((key, shape), {}).get("median")
    b = results.get((ref, shape), {}).get("median")
    return a / b if a and b else None


class Verdicts:
    """The targets' verdicts in the tables. Tiny runs are not judged unless
    --judge asks (to try the judging); every missed target is kept, for the
    exit code of --judge."""

    def __init__(self, judged):
        self.judged = judged
        self.missed = []

    def __call__(self, ok, what):
        if not self.judged:
            return "not judged (tiny)"
        if ok:
            return "met"
        self.missed.append(what)
        return "**missed**"


def fmt(value, digits=2):
    return "—" if value is None else f"{value:.{digits}f}"


def report(results, shapes, commands, runs, tiny, machine, threads=None, verdict=None):
    verdict = verdict or Verdicts(not tiny)
    lines = []
    size_note = "full sizes"
    if tiny:
        size_note = ("tiny sizes (a check that the benchmark runs; "
                     + ("times judged only to try the judging)" if verdict.judged else "times not judged)"))
    lines.append(f"Medians of {runs} run(s) per command, {size_note}; every run on a freshly made tree. "
                 "Ratios divide by `rm -rf` on the same shape (`du -sb` for the statistics pass); "
                 "peak RSS is the largest of the runs.")
    lines.append("")
    lines.append("| Shape | Command | Median s | CPU s | Ratio | vs floor | Files/s | Peak RSS MiB | Target |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---|")
    for shape in shapes:
        for key in commands:
            label, kind, ref, _ = COMMANDS[key]
            target = target_for(key, shape)
            if (key, shape) in NOT_RUN:
                lines.append(f"| {shape} | {label} | not run | | | | | | {NOT_RUN[(key, shape)]} |")
                continue
            cell = results.get((key, shape))
            if cell is None:
                continue
            if "failure" in cell:
                lines.append(f"| {shape} | {label} | failed | | | | | | {cell['failure']} |")
                continue
            med = cell["median"]
            r = ratio(results, key, shape, ref) if ref else None
            vs_floor = ratio(results, key, shape, "floor") if kind == "delete" else None
            fps = cell["sizes"]["files"] / med if med > 0 else None
            rss = cell["rss"] / 1024
            run = f"{label} on {shape}"
            judged = []
            if target is not None and r is not None:
                met = verdict(r <= target, f"{run}: ratio {r:.2f}, target ≤ {target}")
                judged.append(f"≤ {target}: {met}")
            if key in RELATIVE_TARGETS and r is not None:
                other, margin, on = RELATIVE_TARGETS[key]
                other_r = ratio(results, other, shape, ref)
                if shape in on and other_r is not None:
                    met = verdict(r <= other_r + margin,
                                  f"{run}: ratio {r:.2f}, target ≤ {COMMANDS[other][0]}'s {other_r:.2f} + {margin}")
                    judged.append(f"≤ {COMMANDS[other][0]} + {margin}: {met}")
            if key in EDITIONS or key == "dos-stats":
                met = verdict(cell["rss"] < RSS_LIMIT_KIB, f"{run}: peak RSS {rss:.1f} MiB, target < 32")
                judged.append(f"RSS < 32: {met}")
            note = ""
            if (key, shape) in TREE_VARIANT:
                note = " (no read-only files)"
            lines.append(f"| {shape} | {label}{note} | {med:.3f} | {cell['cpu']:.3f} | {fmt(r)} | {fmt(vs_floor)} | "
                         f"{fps:,.0f} | {rss:.1f} | {'; '.join(judged)} |")
    for big_shape, small_shape, limit in SCALING:
        if big_shape not in shapes or small_shape not in shapes:
            continue
        lines.append("")
        big, small = SHAPES[big_shape][2 if tiny else 1], SHAPES[small_shape][2 if tiny else 1]
        lines.append(f"Scaling: the {SHAPES[big_shape][0]} shape at {small:,} and at {big:,} entries "
                     f"({big // small} times the entries may cost at most {limit:g} times the time).")
        lines.append("")
        lines.append(f"| Command | {small:,} s | {big:,} s | Time ratio | Target |")
        lines.append("|---|---:|---:|---:|---|")
        for key in commands:
            if COMMANDS[key][1] != "delete":
                continue
            a = results.get((key, small_shape), {}).get("median")
            b = results.get((key, big_shape), {}).get("median")
            if not a or not b:
                continue
            t = ""
            if key in EDITIONS:
                met = verdict(b / a <= limit, f"{COMMANDS[key][0]} on {big_shape} against {small_shape}: "
                              f"time ratio {b / a:.2f}, target ≤ {limit:g}")
                t = f"≤ {limit:g}: {met}"
            lines.append(f"| {COMMANDS[key][0]} | {a:.3f} | {b:.3f} | {b / a:.2f} | {t} |")
    if threads:
        lines += thread_table(results, threads, verdict)
    lines.append("")
    lines.append(f"Machine: {machine}.")
    return "\n".join(lines) + "\n"


def thread_table(results, threads, verdict):
    """The thread-scaling lines: purgdir-dos -n per PURGDIR_THREADS, against
    rm -rf on the same shape and against one thread."""
    lines = ["", "Threads: `purgdir-dos -n` with `PURGDIR_THREADS` at 1, 2, 4 and 8, and unset (the "
             "program's default from the online CPUs); 1 is the single-threaded walk.", "",
             "| Shape | PURGDIR_THREADS | Median s | CPU s | Ratio | vs 1 thread | Peak RSS MiB | Target |",
             "|---|---|---:|---:|---:|---:|---:|---|"]
    for shape in THREAD_SHAPES:
        one = threads.get(("1", shape), {}).get("median")
        rm = results.get(("rm", shape), {}).get("median")
        for t in THREAD_COUNTS:
            cell = threads.get((t, shape))
            if cell is None:
                continue
            name = t or "unset"
            if "failure" in cell:
                lines.append(f"| {shape} | {name} | failed | | | | | {cell['failure']} |")
                continue
            med = cell["median"]
            rss = cell["rss"] / 1024
            run = f"purgdir-dos -n with PURGDIR_THREADS={name} on {shape}"
            met = verdict(cell["rss"] < RSS_LIMIT_KIB, f"{run}: peak RSS {rss:.1f} MiB, target < 32")
            judged = [f"RSS < 32: {met}"]
            target = CONCURRENT_TARGETS.get(shape)
            if t is None and target is not None and rm:
                met = verdict(med / rm <= target, f"{run}: ratio {med / rm:.2f}, target ≤ {target}")
                judged.insert(0, f"≤ {target}: {met}")
            lines.append(f"| {shape} | {name} | {med:.3f} | {cell['cpu']:.3f} | {fmt(med / rm if rm else None)} | "
                         f"{fmt(med / one if one else None)} | {rss:.1f} | {'; '.join(judged)} |")
    return lines


def machine_description(scratch):
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    fs = "unknown file system"
    try:
        out = subprocess.run(["findmnt", "-no", "FSTYPE,OPTIONS", "--target", scratch],
                             capture_output=True, text=True, check=True).stdout.split()
        fstype, options = out[0], out[1].split(",")
        shown = [o for o in options if o in ("discard", "nodiscard", "noatime", "relatime", "data=writeback",
                                             "data=journal", "nobarrier", "sync")]
        fs = fstype + (f" ({', '.join(shown)})" if shown else "")
    except (OSError, subprocess.CalledProcessError, IndexError):
        pass
    return (f"nproc {len(os.sched_getaffinity(0))}, {cpu}, "
            f"Linux {platform.release()}, {fs}, measured {datetime.date.today().isoformat()}")


def chart(results, shapes, commands, outdir):
    """Files per second per shape and command, as a clustered bar chart."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        sys.exit("bench: gnuplot is missing (Debian package gnuplot-nox); bench/run installs it")
    data = os.path.join(outdir, "files-per-second.dat")
    with open(data, "w") as f:
        f.write("shape " + " ".join(f'"{COMMANDS[k][0]}"' for k in commands) + "\n")
        for shape in shapes:
            row = [shape]
            for key in commands:
                cell = results.get((key, shape), {})
                med = cell.get("median")
                row.append(f"{cell['sizes']['files'] / med:.0f}" if med else "?")
            f.write(" ".join(row) + "\n")
    values = [cell["sizes"]["files"] / cell["median"] for cell in results.values() if cell.get("median")]
    low = 10 ** math.floor(math.log10(min(values))) if values else 1
    svg = os.path.join(outdir, "files-per-second.svg")
    script = f"""
set terminal svg size 960,520 dynamic font "sans,11" background "white"
set output '{svg}'
set title "Files per second (higher is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set boxwidth 0.9
set datafile missing '?'
set logscale y
set yrange [{low}:*]
set format y "%.0s%c"
set ylabel "files per second (log scale)"
set grid ytics
set key outside bottom center horizontal maxrows 2
set xtics nomirror
plot for [i=2:{len(commands) + 1}] '{data}' using i:xtic(1) title columnheader(i)
"""
    subprocess.run([gnuplot], input=script, text=True, check=True)
    os.remove(data)
    return svg


def update_docs(doc, table, svg_rel, runs, commit=""):
    """Rewrites the part of `doc` between the bench markers (or appends it)."""
    begin, end = "<!-- bench:begin -->", "<!-- bench:end -->"
    with open(doc) as f:
        text = f.read()
    discard_note = ""
    if "discard" in table.split("Machine:")[-1]:
        discard_note = (
            "\n\nOn the machine below the file system is mounted with `discard`: the kernel waits for the disk to discard "
            "every block range that a deletion frees (file data, directory blocks), in the thread that drops the entry's "
            "last reference. That wait makes most of the time on all shapes but flat. `rm -rf` and the floor wait for each "
            "in turn; with more than one thread both editions hold each removed directory and data file open across its "
            "removal and leave the last close to helper threads, so the waits overlap (with `PURGDIR_THREADS=1` they do "
            "not), as far as the disk takes discards at once. The flat shape (empty files) frees no blocks and is where the "
            "programs' own work shows. On a shared machine the wall times of a command vary from run to run, at times by "
            "half, hence the medians; the CPU column is steadier.")
    body = f"""{begin}
```sh
bench/run            # builds both programs and the benchmark's tools, runs everything, prints the table
bench/run --tiny     # the same at a tiny size, in seconds: proves that it runs, judges no time
```

`bench/run` installs what it needs (Debian: `python3`, `gnuplot-nox`), builds both programs in `build/bench`, then times each command on trees that it makes itself with `bench/make_tree.cpp` in a scratch directory under `$TMPDIR` (default `/tmp`). Every run starts on a freshly made tree (making it is not timed); the commands of a shape take turns, {runs} runs each, and the table shows medians. The programs run in the tree's parent directory with `PURGDIR_ROOT` at the scratch directory. Options (`bench/run --help`): `--runs`, `--shapes`, `--commands`, `--out`, `--docs` (writes this file), `--judge` (exits 1 when a target is missed).

- Shapes: flat (100,000 empty files in one directory, and 400,000 for the scaling check); spread (100,000 small files, 5 per directory, 20,000 directories); wide (20,000 subdirectories with one file each, and 2,500 for the scaling check); deep (a chain of 3,000 directories with one file each); attributed (spread, with `user.DOSATTRIB` `0x20` on one file in ten and mode 0444 on one in a hundred); data (1,000 files of 200 KiB).
- Commands, every one with its output to a file: `purgdir-dos -n` (turbo), `purgdir-dos` answering `y` to both questions (the statistics, then the walk; the benchmark checks the counts it reports) and `purgdir-dos -nt-`, which write nothing during the walk and so purge independent subtrees at once; `purgdir-os2 -n`, whose walk keeps its order on one thread while the other threads remove ahead of it what comes before the first entry that could end the run; the ordered runs `purgdir-dos -nv` (whose wildcard delete of a directory's files, which shows nothing per file, is still shared among threads), `purgdir-dos -nt-v` and `purgdir-os2 -nv`, one walking thread with the attribute lookups taken ahead; and the DOS statistics pass alone (`purgdir-dos` answering `y`, then `n` at the second question, output to a file; the benchmark checks the counts it reports). References: `rm -rf`, `find -delete`, `xargs -P8 rm -rf` (the tree's top entries, 64 to a command, eight commands at once, then the emptied top), `du -sb`, and the floor (`bench/floor.cpp`): one thread that reads each directory once with `getdents64` and removes every entry with `unlinkat` relative to the directory's descriptor, the least work a sequential deletion needs (it does not sort large directories by inode number, as GNU rm does).
- Figures: the median wall time; CPU (user plus system) time; the ratio to `rm -rf` on the same shape (to `du -sb` for the statistics pass); the ratio to the floor; files per second; peak resident memory (`ru_maxrss` from `wait4`, taken by the small launcher `bench/launch.cpp`, largest of the runs). Targets: the concurrent DOS runs at most 0.5 times `rm -rf` on spread, wide and node-modules and 0.8 on flat, the ordered runs at most 1.0 on flat (100,000 and 400,000 files) and 1.05 on every other shape, peak RSS under 32 MiB everywhere. Scaling: the wide shape at 2,500 and at 20,000 subdirectories (8 times the entries at most 9 times the time) and the flat shape at 100,000 and 400,000 files (4 times the entries at most 4.4 times the time). Threads: `purgdir-dos -n` with `PURGDIR_THREADS` at 1, 2, 4, 8 and unset, on spread and node-modules.
- Real trees, rebuilt from the tests' manifests (`tests/trees`) with sparse files of the recorded sizes: node-modules (11,600 entries), git-checkout (1,831, with its `.git`), usr-include (8,821); `--tiny` runs git-checkout alone. There the editions keep what their rules keep (names beginning with "."; for OS/2 also the branches too deep for its 63-character current-directory query, which end its run with the GetDir report), while `rm -rf` removes everything; the benchmark checks that each leaves exactly that.
- The OS/2 edition stops at a read-only file by design, so on the attributed shape it gets the same tree without those; paths longer than 63 characters stop it, so it does not run on the deep shape.{discard_note}

{table}{f"Programs built from commit {commit}." + chr(10) if commit else ""}
![Files per second per shape and command]({svg_rel})
{end}"""
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        _, tail = rest.split(end, 1)
        text = head + body + tail
    else:
        text = text.rstrip("\n") + "\n\n" + body + "\n"
    with open(doc, "w") as f:
        f.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(repo, "build", "bench"), help="build directory of the programs")
    p.add_argument("--tiny", action="store_true", help="tiny trees and one run: proves that it works")
    p.add_argument("--runs", type=int, help="runs per command and shape (default 5, tiny 1)")
    p.add_argument("--shapes", help="comma-separated subset of: " + ",".join(SHAPE_ORDER))
    p.add_argument("--commands", help="comma-separated subset of: " + ",".join(COMMAND_ORDER))
    p.add_argument("--out", help="results directory (default bench/results; with --tiny a temporary one)")
    p.add_argument("--docs", "--readme", dest="docs", action="store_true",
                   help="also write the table and chart into docs/performance.md")
    p.add_argument("--keep-going", action="store_true", help="exit 0 even when a command failed")
    p.add_argument("--judge", action="store_true",
                   help="exit 1 when a time, memory or scaling target is missed (for the full run; "
                        "with --tiny it judges the tiny times, to try it)")
    args = p.parse_args()

    runs = args.runs or (1 if args.tiny else 5)
    shapes = args.shapes.split(",") if args.shapes else [
        s for s in SHAPE_ORDER if not (args.tiny and s in TINY_LEFT_OUT)]
    commands = args.commands.split(",") if args.commands else COMMAND_ORDER
    for s in shapes:
        if s not in SHAPES:
            p.error(f"unknown shape {s}")
    for c in commands:
        if c not in COMMANDS:
            p.error(f"unknown command {c}")
    # Ratios need their references.
    for key in list(commands):
        ref = COMMANDS[key][2]
        if ref and ref not in commands:
            commands.insert(0, ref)
    if any(COMMANDS[k][1] == "delete" for k in commands) and "floor" not in commands:
        commands.insert(1, "floor")
    commands = [k for k in COMMAND_ORDER if k in commands]

    outdir = args.out or (tempfile.mkdtemp(prefix="bench-results-") if args.tiny
                          else os.path.join(here, "results"))
    os.makedirs(outdir, exist_ok=True)
    tools = Tools(args.build)
    base = os.environ.get("TMPDIR") or "/tmp"
    scratch = os.path.realpath(tempfile.mkdtemp(prefix="bench-scratch-", dir=base))
    try:
        bench = Bench(tools, scratch, args.tiny)
        machine = machine_description(scratch)
        log(f"bench: {len(shapes)} shapes, {len(commands)} commands, {runs} runs, in {scratch}")

        def partial(results_so_far, shapes_so_far):
            # The table so far, for a long run that is stopped early.
            with open(os.path.join(outdir, "partial.md"), "w") as f:
                f.write(report(results_so_far, shapes_so_far, commands, runs, args.tiny, machine))

        results, failures = measure(bench, shapes, commands, runs, partial)
        thread_shapes = [s for s in THREAD_SHAPES if s in shapes] if "dos-n" in commands else []
        threads, thread_failures = measure_threads(bench, thread_shapes, runs)
        failures += thread_failures
    finally:
        if os.path.lexists(os.path.join(scratch, "top", "tree")):
            subprocess.run([tools.floor, os.path.join(scratch, "top", "tree")])
        shutil.rmtree(scratch, ignore_errors=True)

    verdicts = Verdicts(args.judge or not args.tiny)
    table = report(results, shapes, commands, runs, args.tiny, machine, threads, verdicts)
    partial_path = os.path.join(outdir, "partial.md")
    if os.path.exists(partial_path):
        os.remove(partial_path)
    with open(os.path.join(outdir, "latest.md"), "w") as f:
        f.write(table)
    svg = chart(results, shapes, commands, outdir)
    print(table)
    print(f"Table: {os.path.join(outdir, 'latest.md')}\nChart: {svg}")
    if args.docs:
        commit = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
        doc = os.path.join(repo, "docs", "performance.md")
        update_docs(doc, table, os.path.relpath(svg, os.path.dirname(doc)), runs, commit)
        print("docs/performance.md updated")
    code = 0
    if failures:
        print(f"\n{len(failures)} command(s) failed:", file=sys.stderr)
        for f in failures:
            print("  " + f.splitlines()[0], file=sys.stderr)
        if not args.keep_going:
            code = 1
    if args.judge and verdicts.missed:
        print(f"\n{len(verdicts.missed)} target(s) missed:", file=sys.stderr)
        for m in verdicts.missed:
            print("  " + m, file=sys.stderr)
        code = 1
    return code


if __name__ == "__main__":
    sys.exit(main())
