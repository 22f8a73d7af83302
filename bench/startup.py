#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up figures for Vornix and for the bare GTK 3 + WebKit floor.

Run through bench/startup.sh, which provides the X display, the session and
accessibility buses and the helper programs. For each program: one warm-up
launch, then five measured ones; prints the median time from launch to the
window being mapped, to the document's load event, and the total resident
memory of the host and its web-engine processes once the document has loaded.

How each moment is seen, without any hook in the instrument:
- mapped: map_watch, an X client listening for the top-level window's
  MapNotify on the root window;
- Vornix's load event: the web engine's accessibility event
  document:load-complete (AT-SPI), observed by this script in listener mode;
- the floor's load event: the bare program prints it itself (load-changed
  FINISHED); an empty page's accessibility event mostly goes out before a
  listener can see it.
- both programs' load event the same way: load_watch.so, preloaded, prints the
  moment their web view reports load-changed FINISHED. Seen so, the instrument
  is measured beside the floor on about:blank and on a small page with a
  heading, a paragraph and a button (FLOOR_PAGE), which gives the engine a
  document, fonts and an accessible tree to build as the instrument's page
  does, only far fewer of them.

The measure seen alike runs in rounds: each round launches every program
once, in turn (each round starting with the next program), and the
instrument's figures are also given against the floor of its own round
(mapped as a ratio, load as a difference; the median over the rounds). The
floor itself moves by tens of milliseconds from one minute to the next on a
shared machine, so a comparison within a round holds where medians taken
minutes apart do not. A second build of the instrument, when
given, takes part in every round as well. The bare window on the small page
is given against the floor of its round too: it is the same program, and
nothing before its window maps depends on the page, so its mapped ratio shows
how far the measure moves by itself. STARTUP_ROUNDS in the environment sets
the number of rounds (5 by default).
"""
import os
import statistics
import subprocess
import sys
import time

from bare_window import build_bare_window
import procfs

RUNS = 5
# Rounds of the paired measure: more rounds settle a median that single
# launches move by tens of milliseconds.
ROUNDS = int(os.environ.get('STARTUP_ROUNDS', '5'))
SETTLE_SECONDS = 2.0
TIMEOUT_SECONDS = 30.0
ATTEMPTS = 3
FLOOR_PAGE = ('<!doctype html><html><head><meta charset="utf-8"><title>Bare WebKit</title></head>'
              '<body><h1>Floor</h1><p>A paragraph of text.</p><button>Start</button></body></html>')


def listen_for_load(app_name):
    """Listener mode: prints "load <monotonic>" at the app's document load."""
    import gi
    gi.require_version('Atspi', '2.0')
    from gi.repository import Atspi, GLib

    def find_document(node, depth=0):
        # Walking the tree down to the web document makes the web process
        # publish its accessible document, and with it the load event.
        try:
            if node is None:
                return None
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                return node
            if depth > 6:
                return None
            for i in range(node.get_child_count()):
                found = find_document(node.get_child_at_index(i), depth + 1)
                if found:
                    return found
        except GLib.Error:
            pass
        return None

    def app_of(event):
        try:
            return event.source.get_application().get_name()
        except (GLib.Error, AttributeError):
            return None

    def on_event(event):
        when = time.monotonic()
        if event.type.startswith('document:load-complete') and app_of(event) == app_name:
            print(f'load {when:.6f}', flush=True)
            Atspi.event_quit()

    def poll():
        # From the moment the application appears on the bus until its web
        # document does, so the load event cannot go out unobserved.
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app and app.get_name() == app_name and find_document(app):
                    return GLib.SOURCE_REMOVE
            except GLib.Error:
                pass
        return GLib.SOURCE_CONTINUE

    listener = Atspi.EventListener.new(on_event)
    listener.register('document:load-complete')
    GLib.timeout_add(20, poll)
    GLib.timeout_add(int(TIMEOUT_SECONDS * 1000), Atspi.event_quit)
    print('ready', flush=True)
    Atspi.event_main()


def memory_kib(pids):
    """(resident, proportional) memory of the processes, in KiB."""
    rss = pss = 0
    for pid in pids:
        try:
            rollup = procfs.rollup_kib(pid)
        except OSError:
            continue
        rss += rollup.get('Rss', 0)
        pss += rollup.get('Pss', 0)
    return rss, pss


def read_tagged(stream, tag, deadline):
    while time.monotonic() < deadline:
        line = stream.readline()
        if not line:
            return None
        if line.startswith(tag + ' '):
            return float(line.split()[1])
    return None


def launch_once(command, title, load_from_stdout, app_name, helpers, env):
    watch = subprocess.Popen([os.path.join(helpers, 'map_watch'), title],
                             stdout=subprocess.PIPE, text=True)
    assert watch.stdout.readline().strip() == 'ready'
    listener = None
    if not load_from_stdout:
        listener = subprocess.Popen([sys.executable, __file__, '--listen-load', app_name],
                                    stdout=subprocess.PIPE, text=True)
        assert listener.stdout.readline().strip() == 'ready'

    start = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, env=env)
    deadline = start + TIMEOUT_SECONDS
    mapped = read_tagged(watch.stdout, 'map', deadline)
    source = program.stdout if load_from_stdout else listener.stdout
    loaded = read_tagged(source, 'load', deadline)
    time.sleep(SETTLE_SECONDS)
    family = procfs.descendants(program.pid)
    rss, pss = memory_kib(family)
    processes = len(family)

    program.terminate()
    try:
        program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
    # The next launch starts once the web engine's processes are gone too, so
    # that no launch shares the machine with the last one's teardown.
    gone_by = time.monotonic() + 10
    while time.monotonic() < gone_by and any(procfs.running(pid) for pid in family[1:]):
        time.sleep(0.05)
    for helper in (watch, listener):
        if helper and helper.poll() is None:
            helper.terminate()
            helper.wait()
    if mapped is None or loaded is None:
        raise RuntimeError(f'{command[0]}: no {"map" if mapped is None else "load"} seen')
    return mapped - start, loaded - start, rss, pss, processes


def launch(command, title, load_from_stdout, app_name, helpers, env):
    """One measured launch; a launch whose load event went unseen is repeated."""
    for attempt in range(ATTEMPTS):
        try:
            return launch_once(command, title, load_from_stdout, app_name, helpers, env)
        except RuntimeError as error:
            print(f'  ({error}; launching again)', flush=True)
    raise RuntimeError(f'{command[0]}: no complete launch in {ATTEMPTS} attempts')


def measure(name, command, title, load_from_stdout, app_name, helpers, env=None):
    launch(command, title, load_from_stdout, app_name, helpers, env)  # warm-up
    runs = [launch(command, title, load_from_stdout, app_name, helpers, env) for _ in range(RUNS)]
    mapped = statistics.median(r[0] for r in runs)
    loaded = statistics.median(r[1] for r in runs)
    rss = statistics.median(r[2] for r in runs)
    pss = statistics.median(r[3] for r in runs)
    print(f'{name:<22} mapped {mapped * 1000:7.0f} ms   load event {loaded * 1000:7.0f} ms   '
          f'resident {rss / 1024:6.0f} MiB (proportional {pss / 1024:4.0f} MiB, '
          f'{runs[-1][4]} processes)', flush=True)
    for i, r in enumerate(runs, 1):
        print(f'  run {i}: mapped {r[0] * 1000:.0f} ms, load {r[1] * 1000:.0f} ms, '
              f'resident {r[2] / 1024:.0f} MiB', flush=True)


def measure_in_rounds(programs, helpers, env):
    """Every program once per round, after one warm-up launch of each; each
    but the floor also against the bare window of the same round."""
    print(f'both load events seen as load-changed FINISHED (load_watch.so), {ROUNDS} rounds '
          f'of one launch each, after one warm-up round:', flush=True)
    for _, command, title in programs:
        launch(command, title, True, None, helpers, env)
    rounds = []
    for i in range(ROUNDS):
        # Each round starts with another program, so none always follows the same one.
        order = programs[i % len(programs):] + programs[:i % len(programs)]
        rounds.append({name: launch(command, title, True, None, helpers, env)
                       for name, command, title in order})
    floor = 'bare GTK 3 + WebKit'
    for name, _, _ in programs:
        runs = [r[name] for r in rounds]
        line = (f'{name:<22} mapped {statistics.median(r[0] for r in runs) * 1000:7.0f} ms   '
                f'load event {statistics.median(r[1] for r in runs) * 1000:7.0f} ms   '
                f'resident {statistics.median(r[2] for r in runs) / 1024:6.0f} MiB')
        if name != floor:
            ratio = statistics.median(r[name][0] / r[floor][0] for r in rounds)
            extra = statistics.median(r[name][1] - r[floor][1] for r in rounds)
            line += f'   against its round\'s bare window: mapped {ratio:.2f}x, load {extra * 1000:+.0f} ms'
        print(line, flush=True)
        for i, r in enumerate(runs, 1):
            print(f'  round {i}: mapped {r[0] * 1000:.0f} ms, load {r[1] * 1000:.0f} ms', flush=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--listen-load':
        listen_for_load(sys.argv[2])
        return
    vornix, helpers = sys.argv[1], sys.argv[2]
    other = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    print(f'start-up, median of {RUNS} launches after one warm-up '
          f'(resident = summed RSS of the host and all its child processes, '
          f'{SETTLE_SECONDS:.0f} s after the load event)')
    bare = build_bare_window(helpers)
    measure('vornix', [vornix], 'Vornix', False, 'com.vornix.dev', helpers)
    measure('bare GTK 3 + WebKit', [bare], 'Bare WebKit', True, None, helpers)
    watched = dict(os.environ, LD_PRELOAD=os.path.join(helpers, 'load_watch.so'))
    with open(os.path.join(helpers, 'floor.html'), 'w') as page:
        page.write(FLOOR_PAGE)
    programs = [('vornix', [vornix], 'Vornix')]
    if other:
        programs.append(('other vornix', [other], 'Vornix'))
    programs += [('bare GTK 3 + WebKit', [bare], 'Bare WebKit'),
                 ('bare, small page', [bare, 'bench://files/floor.html', '--serve', helpers],
                  'Bare WebKit')]
    measure_in_rounds(programs, helpers, watched)


if __name__ == '__main__':
    main()
