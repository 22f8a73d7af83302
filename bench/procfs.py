#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The benches' one reader of /proc: process trees, CPU time, memory, load.

Every function reads the files afresh; a process that ends while it is read
counts as absent (no figures) rather than failing the bench.

As a command, for benches not written in Python:

    bench/procfs.py rss-by-name PID      (bench/reloads.cpp)

prints the resident KiB of PID itself (named "(root)", first) and of its
descendants, summed by process name, one "name<TAB>KiB" a line;

    bench/procfs.py cpu-seconds PID...   (bench/panel_frames.mjs, update_params.mjs)

prints the CPU seconds (user and system) the processes and all their
descendants have used so far, this reader itself left out;

    bench/procfs.py load                 (bench/window_play.sh, update_params_webkit.sh)

prints the 1, 5 and 15 minute load averages.
"""

import os
import sys


def load_average():
    """The 1, 5 and 15 minute load averages, as the text /proc shows."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def stat_fields(pid):
    """The fields of /proc/PID/stat after the name (state first), or None when gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            # pid (comm) state ppid …: the name may hold spaces and parentheses.
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def name(pid):
    """The process's short name (comm), or '' when gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def running(pid):
    """Whether the process exists and has not ended (a zombie has ended)."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def descendants(root):
    """The process and all its descendants, the root first."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(entry)
            if fields is not None:
                children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [int(root)]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_ticks(pids):
    """User plus system clock ticks spent by the processes (those still there)."""
    total = 0
    for pid in pids:
        fields = stat_fields(pid)
        if fields is not None:
            total += int(fields[11]) + int(fields[12])
    return total


def threads(pid):
    """[(tid, name, policy, ticks)] of a process's threads, policy as a name
    (SCHED_OTHER, SCHED_FIFO, SCHED_RR, …) and ticks its user plus system
    clock ticks so far; [] when the process is gone."""
    policies = {0: "SCHED_OTHER", 1: "SCHED_FIFO", 2: "SCHED_RR", 3: "SCHED_BATCH", 5: "SCHED_IDLE"}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []
    found = []
    for tid in tids:
        fields = stat_fields(f"{pid}/task/{tid}")
        if fields is None:
            continue
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        policy = int(fields[38])
        found.append((int(tid), comm, policies.get(policy, str(policy)), int(fields[11]) + int(fields[12])))
    return found


def status_kib(pid, keys):
    """{key: KiB} from /proc/PID/status for the keys asked (0 when absent)."""
    values = dict.fromkeys(keys, 0)
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in values:
                values[key] = int(value.split()[0])
    return values


def rollup_kib(pid):
    """{'Rss': KiB, 'Pss': KiB, …} from /proc/PID/smaps_rollup."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            key, _, value = line.partition(":")
            parts = value.split()
            if len(parts) == 2 and parts[1] == "kB":
                values[key] = int(parts[0])
    return values


def mapped_files(pid):
    """{mapped file: resident KiB} of a process."""
    sizes, current = {}, None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if len(fields) >= 5 and "-" in fields[0] and ":" in fields[3]:
                current = fields[5] if len(fields) > 5 else "[anonymous]"
            elif fields and fields[0] == "Rss:" and current:
                sizes[current] = sizes.get(current, 0) + int(fields[1])
    return sizes


def malloc_arenas(pid):
    """(count, resident KiB) of the process's anonymous mappings that start on a
    64 MiB boundary: glibc's per-thread malloc arenas reserve their heaps so
    aligned (the used part first, the rest inaccessible), so this is what the
    arenas of many threads hold, memory freed in them included."""
    count, resident, arena = 0, 0, False
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if len(fields) >= 5 and "-" in fields[0] and ":" in fields[3]:
                start = int(fields[0].split("-")[0], 16)
                arena = len(fields) == 5 and fields[1].startswith("rw") and start % (64 << 20) == 0
            elif fields and fields[0] == "Rss:" and arena:
                count += 1
                resident += int(fields[1])
    return count, resident


def resident_by_name(root):
    """{process name: resident KiB} of root's descendants, root left out."""
    found = {}
    for pid in descendants(root)[1:]:
        try:
            rss = status_kib(pid, ("VmRSS",))["VmRSS"]
        except OSError:
            continue
        found[name(pid)] = found.get(name(pid), 0) + rss
    return found


def cpu_seconds_command(pids):
    family = set()
    for pid in pids:
        family.update(descendants(pid))
    family.discard(os.getpid())
    print(f"{cpu_ticks(sorted(family)) / os.sysconf('SC_CLK_TCK'):.2f}")


if __name__ == "__main__":
    usage = "usage: bench/procfs.py rss-by-name PID | cpu-seconds PID... | load"
    if sys.argv[1:] == ["load"]:
        print(load_average())
        sys.exit(0)
    if len(sys.argv) < 3 or not all(arg.isdigit() for arg in sys.argv[2:]):
        sys.exit(usage)
    if sys.argv[1] == "cpu-seconds":
        cpu_seconds_command([int(arg) for arg in sys.argv[2:]])
        sys.exit(0)
    if sys.argv[1] != "rss-by-name" or len(sys.argv) != 3:
        sys.exit(usage)
    root = int(sys.argv[2])
    try:
        print(f"(root)\t{status_kib(root, ('VmRSS',))['VmRSS']}")
    except OSError:
        sys.exit(f"procfs: no process {root}")
    for process, kib in sorted(resident_by_name(root).items()):
        print(f"{process}\t{kib}")
