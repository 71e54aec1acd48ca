#!/usr/bin/env python3
"""Measures the idle window's CPU cost and the drop-to-decoding latency;
run by bench/gui.sh under scripts/with-xvfb."""

import os
import random
import statistics
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop", "gui"))
import gui_support as g  # noqa: E402

IDLE_SECONDS = 10
DROPS = 9


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    case = g.Case("bench")
    try:
        p = case.start()
        p.wait_window()
        time.sleep(1)  # let start-up work settle before measuring
        c0, t0 = cpu_seconds(p.proc.pid), time.monotonic()
        time.sleep(IDLE_SECONDS)
        c1, t1 = cpu_seconds(p.proc.pid), time.monotonic()
        idle = 100 * (c1 - c0) / (t1 - t0)
        print("gui: idle window, %.1f s: %.2f%% of one core (goal < 1%%): %s"
              % (t1 - t0, idle, "met" if idle < 1 else "MISSED"), flush=True)

        delays = []
        for i in range(DROPS):
            name = "drop %d.aac" % i
            path = case.media("short.aac", as_name=name)
            wav = os.path.splitext(path)[0] + ".wav"
            # Drops land at random points of the worker's idle wait.
            time.sleep(random.uniform(0, 0.5))
            verdict = g.drop_files(case, p, [path])
            if verdict != "accepted":
                raise SystemExit("gui: the drop of %s was %s" % (name, verdict))
            started = case.last_drop_time
            # Decoding has started once the output's first bytes are on disk.
            g.poll(lambda: g.written_so_far(wav) is not None, 5, "decoding of %s to start" % name, interval=0.002)
            delays.append(time.monotonic() - started)
            g.wait_wav(wav, 20)
        median = statistics.median(delays)
        print("gui: drop to decoding start, %d drops: median %.3f s, min %.3f s, max %.3f s (goal: median < 0.05 s): %s"
              % (DROPS, median, min(delays), max(delays), "met" if median < 0.05 else "MISSED"), flush=True)
    finally:
        case.end()
    case.tidy()


if __name__ == "__main__":
    main()
