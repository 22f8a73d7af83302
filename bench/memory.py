# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the instrument's memory goes: resident memory by process and by
cause, against a bare GTK 3 + WebKit window.

    tests/app/run.sh --exec /usr/bin/python3 bench/memory.py [build-dir] [runs]

build-dir: the build whose vornix and document are measured (default build);
runs: launches per page, the median is shown (default 3).

A bare window (bench/bare_window.cpp) loads, in turn: about:blank (the
floor); then the instrument's built document with none of its script (the
panel and its look), and with its start sequence run up to a step, each
adding one part: the background canvas, the audio context, the voice graph
with its curve and impulse caches, the capture tap (an AudioWorklet);
the whole document; and bare pages holding one audio part each (see
bench/memory_pages.mjs). Then the real program. Memory is read 5 s after the
load event: resident (RSS) and proportional (PSS) memory summed over the host
and its child processes, and the RSS of each process split into anonymous
memory (heaps, buffers) and file-backed memory (mapped libraries). Last, the
mapped files whose resident size differs most between the instrument's web
process and the floor's.

Runs where the instrument's tests run (tests/app/run.sh): a display, the
session and accessibility buses, and PulseAudio, so that the audio parts
load as they do for a player."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import Vornix  # noqa: E402
from bare_window import build_bare_window  # noqa: E402
import procfs  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SETTLE_SECONDS = 5.0
LADDER = [("about:blank", None), ("panel and look (no script)", "look"), ("+ background canvas", "canvas"),
          ("+ audio context (suspended)", "context"), ("+ voice graph and caches", "voice"),
          ("+ capture tap (AudioWorklet)", "capture"), ("whole document", "full")]
# Each against the page named second.
LOOK = [("look without animations", "look-still", "look"), ("look without filters", "look-unfiltered", "look"),
        ("markup without any style", "markup", None)]
BARE = [("bare: audio context", "bare-context", None), ("bare: + convolver, 2 s impulse", "bare-convolver", "bare-context"),
        ("bare: + AudioWorklet node", "bare-worklet", "bare-context")]


def role(pid, root):
    if pid == root:
        return "host"
    name = procfs.name(pid)
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, "other")


def measure(root):
    """{role: {rss, anon, file, pss}} in MiB, summed per role, plus 'total'."""
    figures = {}
    for pid in procfs.descendants(root):
        try:
            status = procfs.status_kib(pid, ("VmRSS", "RssAnon", "RssFile", "RssShmem"))
            entry = figures.setdefault(role(pid, root), dict.fromkeys(("rss", "anon", "file", "pss"), 0.0))
            entry["rss"] += status["VmRSS"] / 1024
            entry["anon"] += (status["RssAnon"] + status["RssShmem"]) / 1024
            entry["file"] += status["RssFile"] / 1024
            entry["pss"] += procfs.rollup_kib(pid).get("Pss", 0) / 1024
        except (OSError, ValueError):
            continue
    figures["total"] = {key: sum(f[key] for f in figures.values()) for key in ("rss", "anon", "file", "pss")}
    return figures


def web_process(root):
    return next((pid for pid in procfs.descendants(root) if role(pid, root) == "web"), None)


def bare_launch(helper, pages, page):
    uri = "about:blank" if page is None else f"bench://files/{page}.html"
    process = subprocess.Popen([helper, uri, "--serve", pages], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    try:
        line = process.stdout.readline()
        assert line.startswith("load "), f"{uri}: no load event"
        time.sleep(SETTLE_SECONDS)
        web = web_process(process.pid)
        assert web is not None, f"{uri}: no web process (it may have crashed)"
        return measure(process.pid), procfs.mapped_files(web)
    finally:
        process.terminate()
        process.wait(10)


def vornix_launch(binary):
    with Vornix(binary) as app:
        time.sleep(SETTLE_SECONDS)
        return measure(app.pid), procfs.mapped_files(web_process(app.pid))


def median_figures(runs):
    roles = {r for run in runs for r in run}
    return {r: {k: statistics.median(run.get(r, {}).get(k, 0.0) for run in runs) for k in ("rss", "anon", "file", "pss")}
            for r in roles}


def row(name, figures, previous):
    total = figures["total"]
    cell = lambda r: f"{figures.get(r, {}).get('rss', 0):6.0f}"  # noqa: E731
    web = figures.get("web", {})
    delta = "" if previous is None else f"{total['rss'] - previous['total']['rss']:+6.0f}"
    return (f"| {name:<32} | {cell('host')} | {cell('web')} ({web.get('anon', 0):4.0f} anon, {web.get('file', 0):4.0f} file) "
            f"| {cell('network')} | {total['rss']:6.0f} | {delta:>6} | {total['pss']:6.0f} |")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="vornix-memory.")
    helper, pages = build_bare_window(work), os.path.join(work, "pages")
    subprocess.run(["node", os.path.join(REPO, "bench", "memory_pages.mjs"), os.path.join(build, "document", "index.html"),
                    pages], check=True, cwd=REPO)

    print(f"resident memory in MiB, median of {runs} launches, {SETTLE_SECONDS:.0f} s after the load event; "
          f"load average {procfs.load_average()}")
    print("| page | host | web process | network | total RSS | step | total PSS |")
    print("|---|---|---|---|---|---|---|")
    results, maps = {}, {}
    plan = [(name, page, LADDER[i - 1][1] if i else None) for i, (name, page) in enumerate(LADDER)] + LOOK + BARE
    for name, page, against in plan:
        launches = [bare_launch(helper, pages, page) for _ in range(runs)]
        results[page] = median_figures([figures for figures, _ in launches])
        maps[page] = launches[-1][1]
        print(row(name, results[page], None if page is None else results[against]), flush=True)
    launches = [vornix_launch(os.path.join(build, "vornix")) for _ in range(runs)]
    figures = median_figures([figures for figures, _ in launches])
    print(row("vornix (the real program)", figures, results[None]), flush=True)
    print("(step: the change from the page above in the ladder; the look's variants against the whole look; "
          "the bare audio parts against the bare audio context; the rest against about:blank)")

    floor, ours = maps[None], launches[-1][1]
    differences = sorted(((ours.get(f, 0) - floor.get(f, 0), f) for f in set(floor) | set(ours)), reverse=True)
    print("\nweb process, resident MiB by mapped file, vornix minus about:blank (largest first):")
    for difference, name in differences[:12]:
        print(f"  {difference / 1024:+7.1f}  {name}")
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
