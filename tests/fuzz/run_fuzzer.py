#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Runs one of the build's fuzzers as `make fuzz` does, for a time or a number
of mutations that count the fuzzing alone.

libFuzzer first replays every input it is given, the committed corpus and
what earlier runs found, and counts that replay in its -max_total_time and
-runs: a short time or a small number of runs would replay and fuzz nothing.
Here the replay is reported with what it cost, the time (--time) starts when
it ends, and the runs (--runs) are mutations. libFuzzer's progress shows on
the console and goes to fuzz.log in the fuzzer's work folder, new inputs to
corpus/ there and a finding (crash-*, timeout-*, ...) beside it.

Exit status: 0 when the fuzzing ended by its time, its runs or an interrupt
with nothing found; libFuzzer's own when it found something; 2 for a fuzzer
the build does not have.
"""

import argparse
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

# libFuzzer's exit status after an interrupt (its -interrupt_exitcode).
INTERRUPTED = 72
# The lines with which libFuzzer ends its replay: on its own, and with -fork.
REPLAY_ENDS = ("INITED", "starting to fuzz in")


def known_fuzzers(listing):
    """(name, what it fuzzes) for each fuzzer the build has, from the list the
    build writes beside their work folders."""
    lines = listing.read_text().splitlines() if listing.exists() else []
    return [tuple(line.split("\t", 1)) for line in lines if "\t" in line]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fuzzer", required=True, help="the fuzzer's name")
    parser.add_argument("--bin-dir", required=True, type=pathlib.Path, help="where the fuzzers are")
    parser.add_argument("--work-dir", required=True, type=pathlib.Path,
                        help="holds fuzzers.txt and a work folder for each fuzzer")
    parser.add_argument("--corpus", required=True, type=pathlib.Path, help="the committed corpus")
    parser.add_argument("--time", type=int, default=600, help="seconds of fuzzing after the replay; 0: no limit")
    parser.add_argument("--runs", type=int, default=-1, help="mutations at most; -1: no limit")
    parser.add_argument("--jobs", type=int, default=1, help="processes (libFuzzer's -fork)")
    args = parser.parse_args()

    fuzzers = known_fuzzers(args.work_dir / "fuzzers.txt")
    if args.fuzzer not in (name for name, _ in fuzzers):
        print("fuzz: no fuzzer named %r; the build's fuzzers are (FUZZER=NAME):" % args.fuzzer, file=sys.stderr)
        for name, what in fuzzers:
            print("  %-20s %s" % (name, what), file=sys.stderr)
        return 2

    work = args.work_dir / args.fuzzer
    found = work / "corpus"
    found.mkdir(parents=True, exist_ok=True)
    inputs = sum(1 for folder in (found, args.corpus) for path in folder.iterdir() if path.is_file())
    command = [str((args.bin_dir / args.fuzzer).resolve()), "-print_final_stats=1"]
    if args.jobs > 1:
        # With -fork, -runs counts the mutations of the jobs alone.
        command += ["-fork=%d" % args.jobs, "-runs=%d" % args.runs]
    else:
        # The replay runs every input and the empty one it starts with.
        command += ["-runs=%d" % (args.runs if args.runs < 0 else inputs + 1 + args.runs)]
    command += [str(found.resolve()), str(args.corpus.resolve())]
    if args.time > 0:
        limit = "for %d s" % args.time
        if args.runs >= 0:
            limit += " or %d mutations, whichever ends first" % args.runs
    else:
        limit = "for %d mutations" % args.runs if args.runs >= 0 else "until interrupted"
    print("fuzz: %s replays %d inputs (%s and %s) first, then fuzzes %s; progress also in %s"
          % (args.fuzzer, inputs, args.corpus, found, limit, work / "fuzz.log"), flush=True)

    env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0")
    # A process group of its own, so that an interrupt, the user's or the
    # time's, reaches libFuzzer and its jobs once, from here.
    process = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, text=True, errors="replace")
    interrupted = threading.Event()

    def interrupt(*_):
        if not interrupted.is_set():
            interrupted.set()
            try:
                os.killpg(process.pid, signal.SIGINT)
            except ProcessLookupError:
                pass

    signal.signal(signal.SIGINT, interrupt)
    started = time.monotonic()
    timer = None
    with open(work / "fuzz.log", "w") as log:
        for line in process.stdout:
            sys.stdout.write(line)
            log.write(line)
            if timer is None and any(mark in line for mark in REPLAY_ENDS):
                note = "fuzz: replayed %d inputs in %.1f s; now fuzzing %s\n" % (
                    inputs, time.monotonic() - started, limit)
                sys.stdout.write(note)
                log.write(note)
                if args.time > 0:
                    timer = threading.Timer(args.time, interrupt)
                    timer.daemon = True
                    timer.start()
                else:
                    timer = False
            sys.stdout.flush()
    status = process.wait()
    if timer:
        timer.cancel()
    if interrupted.is_set() and status == INTERRUPTED:
        return 0
    return status


if __name__ == "__main__":
    sys.exit(main())
