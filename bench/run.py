#!/usr/bin/env python3
"""ZUPSFX benchmark: zup and the stub against gzip and libdeflate.

Builds two corpora (text, binaries) from files of this machine, packs them
with `zup make`, compresses them with gzip, times decoding, extraction and
compression (best of several runs, wall clock), prints the table of goals, writes it to
bench/results.md and the README's Benchmarks section, and draws
bench/chart.png. Usage: bench/run.py BUILD_DIR
(BUILD_DIR holds zup and zupsfx; the corpora are cached below it).
"""
import gzip
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS_BYTES = 64 << 20        # each corpus, in files of PIECE_BYTES
PIECE_BYTES = 1 << 20
FILE_CAP = 1 << 20             # at most this much of any one source file
RUNS = 3                       # packing and compressing
DECODE_RUNS = 9                # decoding and extracting: short runs, more of them
STUB_GOAL = 20000
# The best level against libdeflate's best: at most its size on binaries, and
# at most 1.015x on text, where its 32 KiB window finds more than ours.
LIBDEFLATE_GOAL = {"text": 1.015, "binary": 1.0}
PEERS = {"gzip": "gzip", "pigz": "pigz", "libdeflate-gunzip": "libdeflate-tools",
         "libdeflate-gzip": "libdeflate-tools", "gnuplot": "gnuplot-nox",
         "/usr/bin/time": "time"}


def install_peers():
    missing = sorted({pkg for tool, pkg in PEERS.items() if not shutil.which(tool)})
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("Installing", " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-q"], env=env, check=False)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + missing,
                   env=env, check=False)


# ---- corpora ---------------------------------------------------------------

def walk_files(roots):
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    yield path


def read_head(path, size):
    try:
        with open(path, "rb") as f:
            return f.read(size)
    except OSError:
        return b""


def text_of(path):
    data = read_head(path, FILE_CAP * 8 if path.endswith(".gz") else FILE_CAP)
    if path.endswith(".gz"):
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError, ValueError):
            return b""
    data = data[:FILE_CAP]
    return b"" if b"\0" in data else data


def binary_of(path):
    if read_head(path, 4) != b"\x7fELF":
        return b""
    return read_head(path, FILE_CAP)


CORPORA = {
    "text": (["/usr/share/doc", "/usr/share/man", "/usr/include"], text_of),
    "binary": (["/usr/bin", "/usr/lib"], binary_of),
}


def make_corpus(folder, roots, read):
    """Concatenates source files, in an order shuffled with a fixed seed, into
    pieces of PIECE_BYTES; the same machine gives the same corpus."""
    paths = list(walk_files(roots))
    random.Random(1).shuffle(paths)
    building = folder + ".partial"
    shutil.rmtree(building, ignore_errors=True)
    os.makedirs(building)
    data, piece = bytearray(), 0
    for path in paths:
        data += read(path)
        while len(data) >= PIECE_BYTES and piece < CORPUS_BYTES // PIECE_BYTES:
            with open(os.path.join(building, "part-%03d" % piece), "wb") as f:
                f.write(data[:PIECE_BYTES])
            del data[:PIECE_BYTES]
            piece += 1
        if piece == CORPUS_BYTES // PIECE_BYTES:
            break
    else:
        sys.exit("not enough data for the %s corpus under %s" % (os.path.basename(folder), roots))
    os.rename(building, folder)


def corpus_files(folder):
    return [os.path.join(folder, name) for name in sorted(os.listdir(folder))]


# ---- running and timing ----------------------------------------------------

def run(cmd, out=None, cwd=None):
    """Runs cmd to its end with its output into out; returns the wall seconds."""
    with open(out or os.devnull, "wb") as sink:
        start = time.perf_counter()
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.PIPE, cwd=cwd)
        seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("%s ended with %d: %s" % (" ".join(cmd), done.returncode,
                                                     done.stderr.decode(errors="replace").strip()))
    return seconds


def best_of(jobs, runs=RUNS):
    """Runs every job (cmd, out, cwd, before) runs times, taking turns so that
    a change in the machine's load touches every program alike; returns the
    best wall time of each."""
    times = {key: [] for key in jobs}
    for _ in range(runs):
        for key, (cmd, out, cwd, before) in jobs.items():
            if before:
                before()
            times[key].append(run(cmd, out, cwd))
    return {key: min(values) for key, values in times.items()}


def peak_kib(cmd, scratch):
    """Peak resident size of cmd in KiB, as GNU time reports it (the child is
    forked from time itself, so none of this script's memory is counted)."""
    report = os.path.join(scratch, "peak")
    run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd)
    with open(report) as f:
        return int(f.read().split()[-1])


def best_level(zup, scratch):
    """9 when `zup make` knows -9; otherwise 0, its default level."""
    probe = os.path.join(scratch, "probe")
    with open(probe, "wb") as f:
        f.write(b"probe")
    try:
        run([zup, "make", probe + ".sfx", "-9", probe])
        return 9
    except RuntimeError:
        print("zup make has no -9: its default level stands in for the best")
        return 0


def stripped_size(path, scratch):
    """The stub's size after strip; as built when strip refuses it (the build
    links it stripped and may drop its section headers)."""
    copy = os.path.join(scratch, "zupsfx.stripped")
    done = subprocess.run(["strip", "-o", copy, path], capture_output=True)
    return os.path.getsize(copy if done.returncode == 0 else path)


# ---- one corpus ------------------------------------------------------------

def measure(name, corpus, zup, level, scratch):
    files = corpus_files(corpus)
    work = os.path.join(scratch, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    best_sfx, default_sfx = os.path.join(work, "best.sfx"), os.path.join(work, "default.sfx")
    gz9, gz6 = os.path.join(work, "all-9.gz"), os.path.join(work, "all-6.gz")
    ld12 = os.path.join(work, "all-ld12.gz")
    out_dir = os.path.join(work, "out")
    parent, folder = os.path.split(corpus)   # names are stored relative to parent

    def empty_out():
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)

    print("%s corpus: packing and compressing" % name, flush=True)
    r = best_of({
        "make_best": ([zup, "make", best_sfx] + (["-%d" % level] if level else []) + [folder], None, parent, None),
        "make_default": ([zup, "make", default_sfx, folder], None, parent, None),
        "gzip9_time": (["gzip", "-9", "-n", "-c"] + files, gz9, None, None),
        "gzip6_time": (["gzip", "-6", "-n", "-c"] + files, gz6, None, None),
        "pigz6_time": (["pigz", "-6", "-n", "-c"] + files, gz6 + ".pigz", None, None),
        "ld12_time": (["libdeflate-gzip", "-12", "-c"] + files, ld12, None, None)})
    # The i386 stub, run natively, where zup holds it.
    i386_sfx = os.path.join(work, "i386.sfx")
    holds_i386 = "linux-i386" in subprocess.run([zup, "make", "--target", "list"], capture_output=True,
                                                text=True).stdout.split()
    if holds_i386:
        run([zup, "make", i386_sfx, "--target", "linux-i386"] + (["-%d" % level] if level else []) + [folder],
            cwd=parent)
    print("%s corpus: decoding and extracting" % name, flush=True)
    if holds_i386:
        r.update(best_of({"i386_test": ([i386_sfx, "-t"], None, None, None)}, DECODE_RUNS))
    r.update(best_of({
        "open_test": ([zup, "open", best_sfx, "-t"], None, None, None),
        "test_threads": ([zup, "test", best_sfx], None, None, None),
        "test_one_thread": ([zup, "test", "-j", "1", best_sfx], None, None, None),
        "stub_test": ([best_sfx, "-t"], None, None, None),
        "stub_test_default": ([default_sfx, "-t"], None, None, None),
        "gzip_test": (["gzip", "-t", gz9], None, None, None),
        "libdeflate_test": (["libdeflate-gunzip", "-t", gz9], None, None, None),
        "extract": ([best_sfx, "-x", "-y", out_dir + "/"], None, None, empty_out)}, DECODE_RUNS))
    check_extracted(files, os.path.join(out_dir, folder))
    shutil.rmtree(out_dir)
    r.update(measure_one_file(files, zup, level, work))
    r["stub_peak"] = peak_kib([best_sfx, "-t"], work)
    r["gzip_peak"] = peak_kib(["gzip", "-t", gz9], work)
    r["libdeflate_peak"] = peak_kib(["libdeflate-gunzip", "-t", gz9], work)
    r["original"] = sum(os.path.getsize(f) for f in files)
    r["level"] = level
    for key, path in (("size_best", best_sfx), ("size_default", default_sfx), ("size_gzip9", gz9),
                      ("size_ld12", ld12)):
        r[key] = os.path.getsize(path)
    return r


def measure_one_file(files, zup, level, work):
    """The corpus as one big file: packing and decoding it (gzip -9 makes
    one member of it, so libdeflate decodes it into one buffer), and packing
    it at the best level against libdeflate's best."""
    folder = os.path.join(work, "whole")
    os.makedirs(folder)
    whole = os.path.join(folder, "corpus.bin")
    with open(whole, "wb") as out:
        for path in files:
            with open(path, "rb") as f:
                out.write(f.read())
    sfx, gz9 = os.path.join(work, "whole.sfx"), os.path.join(work, "whole-9.gz")
    best_sfx, ld12 = os.path.join(work, "whole-best.sfx"), os.path.join(work, "whole-ld12.gz")
    print("  one file: packing and compressing", flush=True)
    r = best_of({
        "one_make": ([zup, "make", sfx, "whole"], None, work, None),
        "one_gzip6": (["gzip", "-6", "-n", "-c", whole], gz9 + ".6", None, None),
        "one_pigz6": (["pigz", "-6", "-n", "-c", whole], gz9 + ".p6", None, None),
        "one_make_best": ([zup, "make", best_sfx] + (["-%d" % level] if level else []) + ["whole"], None, work, None),
        "one_ld12": (["libdeflate-gzip", "-12", "-c", whole], ld12, None, None)})
    run(["gzip", "-9", "-n", "-c", whole], gz9)
    print("  one file: decoding", flush=True)
    r.update(best_of({
        "one_open": ([zup, "open", sfx, "-t"], None, None, None),
        "one_stub": ([sfx, "-t"], None, None, None),
        "one_libdeflate": (["libdeflate-gunzip", "-t", gz9], None, None, None)}, DECODE_RUNS))
    r["one_size"], r["one_size_gzip9"] = os.path.getsize(sfx), os.path.getsize(gz9)
    r["one_size_best"], r["one_size_ld12"] = os.path.getsize(best_sfx), os.path.getsize(ld12)
    shutil.rmtree(folder)
    return r


def check_extracted(files, folder):
    for path in files:
        with open(path, "rb") as a, open(os.path.join(folder, os.path.basename(path)), "rb") as b:
            if a.read() != b.read():
                sys.exit("extracted %s differs from the original" % path)


# ---- the table -------------------------------------------------------------

def mbps(r, key):
    return r["original"] / 1e6 / r[key]


def row(measure, corpus, goal, measured, ratio, ok):
    verdict = "reported" if ok is None else "pass" if ok else "FAIL"
    return (measure, corpus, goal, measured, "%.3fx" % ratio, verdict)


def size_text(size):
    return f"{size:,}"


def rows(name, r):
    """The table's rows of one corpus."""
    out = []
    for label, key, against_libdeflate in (("`zup open F -t`", "open_test", 1.0), ("`F -t` (the stub)", "stub_test", 0.9)):
        speed = mbps(r, key)
        for peer, peer_key, goal in (("`gzip -t`", "gzip_test", 2.0),
                                     ("`libdeflate-gunzip -t`", "libdeflate_test", against_libdeflate)):
            peer_speed = mbps(r, peer_key)
            out.append(row("decoding: %s vs %s" % (label, peer), name, ">= %.1fx" % goal,
                           "%.0f vs %.0f MB/s" % (speed, peer_speed), speed / peer_speed, speed >= goal * peer_speed))
    threads = min(os.cpu_count(), 16)   # zup test's default
    for label, key, goal in (("`zup test F` (%d threads)" % threads, "test_threads", 3.0),
                             ("`zup test -j 1 F` (one thread)", "test_one_thread", 1.0)):
        speed, peer_speed = mbps(r, key), mbps(r, "libdeflate_test")
        out.append(row("decoding: %s vs `libdeflate-gunzip -t`" % label, name, ">= %.1fx" % goal,
                       "%.0f vs %.0f MB/s" % (speed, peer_speed), speed / peer_speed, speed >= goal * peer_speed))
    if "i386_test" in r:
        speed, peer_speed = mbps(r, "i386_test"), mbps(r, "gzip_test")
        out.append(row("decoding: `F -t` (linux-i386 stub) vs `gzip -t`", name, ">= 2.0x",
                       "%.0f vs %.0f MB/s" % (speed, peer_speed), speed / peer_speed, speed >= 2.0 * peer_speed))
    ratio = r["extract"] / r["stub_test"]
    out.append(row("extraction (`F -x`) vs testing (`F -t`)", name, "<= 1.25x",
                   "%.3f vs %.3f s" % (r["extract"], r["stub_test"]), ratio, ratio <= 1.25))
    level = "-9" if r["level"] == 9 else "default (no -9)"
    for label, key, goal in (("`zup make %s`" % level, "size_best", 0.96), ("`zup make` (default)", "size_default", 1.0)):
        ratio = r[key] / r["size_gzip9"]
        out.append(row("size: %s vs `gzip -9`" % label, name, "<= %.2fx" % goal,
                       "%s vs %s bytes" % (size_text(r[key]), size_text(r["size_gzip9"])), ratio, ratio <= goal))
    out += best_level_rows(name, r, r["level"], "size_best", "size_ld12", "make_best", "ld12_time", "gzip9_time")
    ratio = r["make_default"] / r["gzip6_time"]
    out.append(row("time: `zup make` (default) vs `gzip -6`", name, "<= 1.00x",
                   "%.2f vs %.2f s" % (r["make_default"], r["gzip6_time"]), ratio, ratio <= 1.0))
    ratio = r["make_default"] / r["pigz6_time"]
    out.append(row("time: `zup make` (default) vs `pigz -6`", name, "reported",
                   "%.2f vs %.2f s" % (r["make_default"], r["pigz6_time"]), ratio, None))
    out += one_file_rows(name, r)
    out += best_level_rows(name, r, r["level"], "one_size_best", "one_size_ld12", "one_make_best", "one_ld12", None,
                           "one file, ")
    out.append(row("peak resident size: `F -t` vs `gzip -t`", name, "reported",
                   "%d vs %d KiB" % (r["stub_peak"], r["gzip_peak"]), r["stub_peak"] / r["gzip_peak"], None))
    return out


def best_level_rows(name, r, level, size_key, peer_size_key, time_key, peer_time_key, gzip_time_key, prefix=""):
    """The best level's size against libdeflate-gzip -12, and its time
    against libdeflate's and (for many files) gzip -9's."""
    label = "`zup make %s`" % ("-9" if level == 9 else "(default, no -9)")
    goal = LIBDEFLATE_GOAL[name]
    ratio = r[size_key] / r[peer_size_key]
    out = [row("%ssize: %s vs `libdeflate-gzip -12`" % (prefix, label), name, "<= %.3fx" % goal,
               "%s vs %s bytes" % (size_text(r[size_key]), size_text(r[peer_size_key])), ratio, ratio <= goal)]
    peers = (("`libdeflate-gzip -12`", peer_time_key),) + ((("`gzip -9`", gzip_time_key),) if gzip_time_key else ())
    for peer, key in peers:
        out.append(row("%stime: %s vs %s" % (prefix, label, peer), name, "reported",
                       "%.2f vs %.2f s" % (r[time_key], r[key]), r[time_key] / r[key], None))
    return out


def one_file_rows(name, r):
    out = []
    for label, key, goal in (("`zup open F -t`", "one_open", 1.0), ("`F -t` (the stub)", "one_stub", 0.9)):
        speed, peer = mbps(r, key), mbps(r, "one_libdeflate")
        out.append(row("one file, decoding: %s vs `libdeflate-gunzip -t`" % label, name, ">= %.1fx" % goal,
                       "%.0f vs %.0f MB/s" % (speed, peer), speed / peer, speed >= goal * peer))
    ratio = r["one_size"] / r["one_size_gzip9"]
    out.append(row("one file, size: `zup make` (default) vs `gzip -9`", name, "<= 1.00x",
                   "%s vs %s bytes" % (size_text(r["one_size"]), size_text(r["one_size_gzip9"])), ratio, ratio <= 1.0))
    for peer, key, goal in (("`gzip -6`", "one_gzip6", 1.0), ("`pigz -6`", "one_pigz6", None)):
        ratio = r["one_make"] / r[key]
        out.append(row("one file, time: `zup make` (default) vs %s" % peer, name,
                       "reported" if goal is None else "<= %.2fx" % goal,
                       "%.2f vs %.2f s" % (r["one_make"], r[key]), ratio, None if goal is None else ratio <= goal))
    return out


def stub_row(stub_size):
    return row("stripped stub size", "-", "<= %s bytes" % size_text(STUB_GOAL), "%s bytes" % size_text(stub_size),
               stub_size / STUB_GOAL, stub_size <= STUB_GOAL)


def info_lines(results, cores):
    lines = ["- machine: %d cores (`os.cpu_count()`), %s" % (cores, os.uname().machine)]
    for name, r in results.items():
        lines.append(
            "- %s corpus: %s bytes in %d files; `zup make` at the best level %.2f s, `gzip -9` %.2f s; "
            "`F -t` of the default-level file %.0f MB/s; libdeflate-gunzip peak resident size %d KiB" % (
                name, size_text(r["original"]), CORPUS_BYTES // PIECE_BYTES, r["make_best"], r["gzip9_time"],
                mbps(r, "stub_test_default"), r["libdeflate_peak"]))
    return lines


HOW = """`make bench` builds the Release `zupsfx` and `zup`, installs what it compares
with if missing (gzip, pigz, libdeflate-tools, gnuplot-nox, time; through
apt-get), and measures on two corpora of 64 MiB made from this machine's files
(text: documentation, man pages, headers; binaries: ELF programs and libraries;
cached in `build/bench-corpus/`), each as its 64 files and as one file of
them all ("one file" rows). F is the self-extracting file made by `zup make
-9` (for one file: the default level); gzip and libdeflate-gunzip test the
same data compressed by `gzip -9` (one member per file). The best level is
also set against `libdeflate-gzip -12` (one member per file as well). `zup
open F -t` and `zup test F` decode the entries on every core (at most 16),
`zup test -j 1 F` on one. Times are the best of 3 runs (packing, compressing) or of 9 runs (decoding,
extracting), wall clock; the programs compared take turns in one run, so
that the load of a shared machine touches them alike. It writes
`bench/results.md`, `bench/chart.png` and this section.
"""


def markdown(table, info):
    head = ["| measure | corpus | goal | measured | ratio | result |", "|---|---|---|---|---|---|"]
    stamp = "Latest run: %s UTC, on the code of commit %s." % (time.strftime("%Y-%m-%d %H:%M", time.gmtime()), commit())
    return "\n".join([stamp, ""] + head + ["| " + " | ".join(row) + " |" for row in table] + [""] + info) + "\n"


def commit():
    """The last commit that changed the code (not the figures), with -dirty
    when the tree has changes outside bench/ and the README."""
    def git(*args):
        return subprocess.run(["git", "-C", os.path.dirname(HERE), *args], capture_output=True, text=True).stdout.strip()
    code = (".", ":!bench", ":!README.md")
    last = git("log", "-1", "--format=%h", "--", *code) or "unknown"
    return last + ("-dirty" if git("status", "--porcelain", "--", *code) else "")


def update_readme(body):
    """Replaces the README's Benchmarks section (up to the next heading)."""
    path = os.path.join(HERE, "..", "README.md")
    with open(path) as f:
        text = f.read()
    start = text.find("## Benchmarks\n")
    if start < 0:
        print("README.md has no Benchmarks section: not updated")
        return
    end = text.find("\n## ", start + 1)
    end = len(text) if end < 0 else end + 1
    section = "## Benchmarks\n\n" + HOW + "\n" + body + "\n![Compressed size against decoding speed](bench/chart.png)\n\n"
    with open(path, "w") as f:
        f.write(text[:start] + section + text[end:])


def plain(table, info):
    widths = [max(len(row[i]) for row in table) for i in range(6)]
    lines = ["  ".join(cell.replace("`", "").ljust(w) for cell, w in zip(row, widths)).rstrip() for row in table]
    return "\n".join(lines + [""] + [line.replace("`", "") for line in info])


# ---- the chart -------------------------------------------------------------

POINTS = (("zupsfx -9", "size_best", "stub_test", 7), ("zupsfx default", "size_default", "stub_test_default", 9),
          ("gzip -9", "size_gzip9", "gzip_test", 5), ("libdeflate", "size_gzip9", "libdeflate_test", 13))


def chart(results, scratch, png):
    """One panel per corpus, one point per program: size against speed."""
    if not shutil.which("gnuplot"):
        print("gnuplot is missing: no chart")
        return
    panels = []
    for name, r in results.items():
        data = os.path.join(scratch, "chart-%s.dat" % name)
        with open(data, "w") as f:
            for _, size_key, speed_key, _ in POINTS:
                f.write("%.1f %.3f\n\n\n" % (mbps(r, speed_key), 100.0 * r[size_key] / r["original"]))
        plots = ", ".join('"%s" index %d using 1:2 with points pt %d ps 2 lc %d title "%s"' % (data, i, pt, i + 1, label)
                          for i, (label, _, _, pt) in enumerate(POINTS))
        panels.append('set title "%s corpus (%d MiB)"\nplot %s\n' % (name, r["original"] >> 20, plots))
    script = f"""set terminal pngcairo size 1200,480 font "Sans,10"
set output "{png}"
set multiplot layout 1,2 title "Compressed size against decoding speed (testing; libdeflate-gunzip on the gzip -9 data)"
set xlabel "decoding speed, MB/s of original data"
set ylabel "compressed size, % of original"
set grid
set xrange [0:*]
set offsets 0, graph 0.05, graph 0.15, graph 0.15
set key outside right top vertical
""" + "".join(panels) + "unset multiplot\n"
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    zup, stub = os.path.join(build, "zup"), os.path.join(build, "zupsfx")
    install_peers()
    for tool in ("gzip", "pigz", "libdeflate-gunzip", "libdeflate-gzip", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit("%s is missing and could not be installed" % tool)
    cache, scratch = os.path.join(build, "bench-corpus"), os.path.join(build, "bench-work")
    os.makedirs(cache, exist_ok=True)
    os.makedirs(scratch, exist_ok=True)
    level = best_level(zup, scratch)
    results = {}
    for name, (roots, read) in CORPORA.items():
        folder = os.path.join(cache, name)
        if not os.path.isdir(folder):
            print("Building the %s corpus in %s" % (name, folder), flush=True)
            make_corpus(folder, roots, read)
        results[name] = measure(name, folder, zup, level, scratch)
    table = [line for name, r in results.items() for line in rows(name, r)]
    table.append(stub_row(stripped_size(stub, scratch)))
    info = info_lines(results, os.cpu_count())
    print()
    print(plain(table, info))
    body = markdown(table, info)
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write("# Benchmark results\n\n" + HOW + "\n" + body)
    update_readme(body)
    chart(results, scratch, os.path.join(HERE, "chart.png"))
    print("\nWrote bench/results.md, bench/chart.png and the README's Benchmarks section")


if __name__ == "__main__":
    main()
