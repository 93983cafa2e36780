#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Runs hidprobe-sim, make fuzz's runner and the benchmarks as a user would and checks what they say.

Each case is a command line, the exit status it must end with and texts its
standard output or error must hold: refusals of what cannot be run (a file
that is not an image, an image with another build's linker map, --host with
--image, options the tools do not take, a fault or fuzzer that is none),
--help, --list, a fault run by name, the release folder's images, platform
values patched in and a controller clock (--pcd, --i2c-clock) and what they
refuse, the invariants' verdict, a report whose trace was cut, which says so
(and that the invariants that read it were not checked) and fails unless the
cut is accepted, fuzzing that replays first and then runs the mutations or
the time asked for, and make qemu's MACHINE and SCENARIO, refused by the make
variable's name before anything is built (make -n: nothing runs if the check
is missing).

Exit status: 0 when every case holds, 1 when one does not.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from command_cases import CommandCases  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="hidprobe-sim")
    parser.add_argument("--bench-dir", required=True, help="where the benchmarks are")
    parser.add_argument("--image-dir", required=True, help="where the built images and maps are")
    parser.add_argument("--release-dir", required=True, help="the release folder")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--fuzz-dir", required=True, help="the fuzzers' work folders and their list")
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()

    # Images in a folder of their own: one with its own map under another
    # name, one with the map of a build with another probe table, one with none.
    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)
    work = args.work_dir
    reference = os.path.join(args.image_dir, "HidProbeDxe-reference")
    shutil.copy(reference + ".efi", os.path.join(work, "renamed.efi"))
    shutil.copy(reference + ".map", os.path.join(work, "renamed.map"))
    shutil.copy(reference + ".efi", os.path.join(work, "mismatched.efi"))
    # The map of a build whose probe table (the .data$z contribution, which
    # ends .data) is one slot longer: what a map left beside the image by
    # another build with another table says.
    with open(reference + ".map") as source, open(os.path.join(work, "mismatched.map"), "w") as out:
        out.write(re.sub(r"^( 0003:[0-9a-f]{8} )([0-9a-f]{8})H(?=\s+\.data\$z\s)",
                         lambda m: "%s%08xH" % (m.group(1), int(m.group(2), 16) + 34),
                         source.read(), count=1, flags=re.M))
    shutil.copy(reference + ".efi", os.path.join(work, "mapless.efi"))
    readme = os.path.join(args.source_dir, "README.md")
    renamed, mismatched, mapless = (os.path.join(work, name + ".efi") for name in ("renamed", "mismatched", "mapless"))
    tool = [args.tool, "--image", reference + ".efi"]
    # make fuzz on a corpus of a few inputs, in a work folder of its own.
    fuzz_work, seeds = os.path.join(work, "fuzz"), os.path.join(work, "seeds")
    os.makedirs(fuzz_work)
    has_fuzzers = os.path.exists(os.path.join(args.fuzz_dir, "fuzzers.txt"))
    if has_fuzzers:
        shutil.copy(os.path.join(args.fuzz_dir, "fuzzers.txt"), fuzz_work)
    committed = os.path.join(args.source_dir, "tests", "fuzz", "corpus")
    os.makedirs(seeds)
    for name in sorted(os.listdir(committed))[:5]:
        shutil.copy(os.path.join(committed, name), seeds)
    fuzz = [sys.executable, os.path.join(args.source_dir, "tests", "fuzz", "run_fuzzer.py"), "--bin-dir",
            args.bench_dir, "--work-dir", fuzz_work, "--corpus", seeds]
    bench = lambda name: os.path.join(args.bench_dir, name)

    # (what, command, exit status, texts on stdout, texts on stderr)
    cases = [
        ("a file that is not an image", [args.tool, "--image", readme], 2, [],
         [readme + " is not a PE image: no MZ header"]),
        ("an image with another build's map", [args.tool, "--image", mismatched], 2, [],
         [os.path.join(work, "mismatched.map") + " is not the linker map of " + mismatched,
          "its section 3 (.data) holds", "the map its own build wrote beside it"]),
        ("an image with its own map, renamed", [args.tool, "--image", renamed], 0,
         ["status         EFI_SUCCESS", "invariants     all held\n"], []),
        ("an image without a map", [args.tool, "--image", mapless], 2, [],
         ["cannot read the linker map " + os.path.join(work, "mapless.map")]),
        ("a folder for an image", [args.tool, "--image", work], 2, [], ["cannot read the image " + work + ": not a file"]),
        # The release folder ships each image with its linker map, so that its
        # images run as they are, stores named (with any platform settings:
        # without mirrors the driver keeps no hub series).
        ("the release folder's image", [args.tool, "--image", os.path.join(args.release_dir, "HidProbeDxe.efi")], 0,
         ["HidProbeDxe.efi on the emulated CPU", "stores         HidDeviceFlag", "SystemTable, ", "BootServices"], []),
        ("the release folder's debug flavour",
         [args.tool, "--image", os.path.join(args.release_dir, "HidProbeDxe-debug.efi")], 0,
         ["the driver's own report, on the debug console", "HidProbeDxe: DriverEntry: debug flavour"], []),
        ("--host with --image", [args.tool, "--host", "--image", renamed], 2, [],
         ["--host runs the driver's sources built for this machine, not an image: give --image or --host, not both"]),
        ("an option without its value", [args.tool, "--preset"], 2, [], ["--preset needs a value"]),
        ("an unknown option", [args.tool, "--tarce"], 2, [], ["unknown option \"--tarce\""]),
        ("hidprobe-sim --help", [args.tool, "--help"], 0, ["usage: hidprobe-sim", "exit status:"], []),
        ("a cut trace", tool + ["--trace-limit", "1000"], 3,
         ["cut        the trace ends here", "trace          CUT after 1,000 of 5,634 accesses",
          "invariants     none broken; those that read the trace were not checked: it was cut\n"],
         ["the trace was cut after 1000 accesses, so the report is incomplete: --trace-limit 5634 keeps them all"]),
        ("a cut trace, accepted", tool + ["--trace-limit", "1000", "--allow-cut-trace"], 0,
         ["trace          CUT after 1,000 of 5,634 accesses"], []),
        # The longest preset fits the default trace: the report is whole.
        ("the longest preset", tool + ["--preset", "bus-held-low"], 0,
         ["received 10 bytes; back into reset",
          "HidDeviceFlag cleared: the transfer's deadline passed after 10 of 30 bytes",
          "restore    controller 1 (00:15.1): BAR0 0xfe702004, PMCSR 0x08 (D0), Command 0x0006 written back",
          "simulated time 802.611 ms, 4,220,796 accesses"], []),
        # The debug flavour's own report, under the simulator's account, which
        # counts none of the report's accesses as the driver's.
        ("the debug flavour", [args.tool, "--debug", "--preset", "device-absent"], 0,
         ["HidProbeDxe-debug.efi on the emulated CPU",
          "-> the transfer was aborted (TX_ABRT: the target did not acknowledge)",
          "the driver's own report, on the debug console (port 0x402):\n  HidProbeDxe: DriverEntry: debug flavour",
          "IC_TX_ABRT_SOURCE 0x00000001 ABRT_7B_ADDR_NOACK"], []),
        ("--debug with --host", [args.tool, "--debug", "--host"], 2, [],
         ["--debug runs the debug flavour's image"]),
        # The presets and every fault of the matrix by name, and a fault run on
        # the default board.
        ("--list", [args.tool, "--list"], 0,
         ["presets (--preset NAME):\n  default ", "  bus-held-low ",
          "faults of the fault matrix, each on the default board (--fault NAME):\n", "  bar0-zero ",
          "  pm-timer-absent "], []),
        # The image built with the default table, so that the case holds
        # whatever table the build is configured with.
        ("a fault", [args.tool, "--fault", "bar0-zero", "--image", reference + ".efi"], 0,
         ["fault \"bar0-zero\": the default board, and ", "status         EFI_UNSUPPORTED"], []),
        ("a fault that is none", [args.tool, "--fault", "bar0-zer0"], 2, [], ["no fault \"bar0-zer0\" (see --list)"]),
        # A platform value patched into the image, on a board built for it:
        # the driver finds the hub at the patched ECAM base.
        ("a patched ECAM base", tool + ["--pcd", "gHidProbeTokenSpaceGuid.PcdEcamBase=0xB0000000"], 0,
         ["patched        PcdEcamBase 0x00000000B0000000 in the image", "status         EFI_SUCCESS",
          "stores         HidDeviceFlag never"], []),
        ("a PCD that is none", tool + ["--pcd", "PcdEcamBass=0xB0000000"], 2, [],
         ["--pcd \"PcdEcamBass=0xB0000000\" is not NAME=VALUE with a platform value's PCD name: PcdEcamBase "]),
        ("a PCD without its value", tool + ["--pcd", "PcdEcamBase"], 2, [], ["is not NAME=VALUE"]),
        ("a PCD value too wide", tool + ["--pcd", "PcdPmTimerPort=0x10000"], 2, [],
         ["--pcd PcdPmTimerPort: \"0x10000\" is not a number that fits its 2 bytes"]),
        ("a PCD given twice", tool + ["--pcd", "PcdSdaHold=1", "--pcd", "PcdSdaHold=2"], 2, [],
         ["--pcd PcdSdaHold is given twice"]),
        # The default counts on a faster controller clock: past fast mode.
        ("a 133 MHz controller clock", tool + ["--i2c-clock", "133000000"], 0,
         ["SCL 403.030 kHz (high 0.917 us, low 1.564 us): past fast mode's 400 kHz",
          "I2C clock      133000000 Hz on every controller"], []),
        ("a controller clock of 0", tool + ["--i2c-clock", "0"], 2, [],
         ["--i2c-clock takes the controllers' input clock in Hz"]),
        # The board's targets as its models hold them, before any driver runs.
        ("--devices", [args.tool, "--preset", "other-controllers", "--devices"], 0,
         ["the I2C targets of platform \"other-controllers\"",
          "I2C bus 4      0x2c HID device, descriptor register 0x0020, descriptor 1e 00 00 01 ",
          "I2C bus 6      0x15 HID device, descriptor register 0x0001"], []),
        ("--devices on a board without targets", [args.tool, "--preset", "device-absent", "--devices"], 0,
         ["no target on any I2C bus"], []),
        ("a fault on a preset", [args.tool, "--fault", "bar0-zero", "--preset", "series-4"], 2, [],
         ["give --preset or --fault, not both"]),
    ]
    # The fuzzers need clang; a build with another compiler has none.
    if not has_fuzzers:
        print("note  this build has no fuzzers: the cases of make fuzz are left out")
    cases += [] if not has_fuzzers else [
        # Replay first, then the runs asked for as mutations, or the time
        # asked for as fuzzing: the five inputs and the empty one, then 20.
        ("make fuzz FUZZ_RUNS=20", fuzz + ["--fuzzer", "hidprobe-fuzz", "--time", "0", "--runs", "20"], 0,
         ["fuzz: hidprobe-fuzz replays 5 inputs", "fuzz: replayed 5 inputs in ", "now fuzzing for 20 mutations",
          "stat::number_of_executed_units: 26"], []),
        ("make fuzz FUZZ_TIME=1", fuzz + ["--fuzzer", "hidprobe-fuzz", "--time", "1"], 0,
         ["now fuzzing for 1 s", "libFuzzer: run interrupted"], []),
        ("make fuzz FUZZER=hidprobe-fuzzz", fuzz + ["--fuzzer", "hidprobe-fuzzz"], 2, [],
         ["no fuzzer named 'hidprobe-fuzzz'; the build's fuzzers are (FUZZER=NAME):\n  hidprobe-fuzz ",
          "\n  hidprobe-fuzz-walk "]),
    ]
    for name in ("stall-bench", "boot-cost-bench", "i2c-transfer-bench"):
        cases.append((name + " --help", [bench(name), "--help"], 0, ["usage: " + name], []))
        cases.append((name + " --bogus", [bench(name), "--bogus"], 2, [], ["unexpected argument \"--bogus\""]))
    cases.append(("boot-cost-bench on a file that is not an image", [bench("boot-cost-bench"), readme], 2, [],
                  [readme + " is not a PE image: no MZ header"]))
    make_qemu = ["make", "-n", "--no-print-directory", "-C", args.source_dir, "qemu",
                 "BUILD=" + os.path.join(work, "never-built")]
    cases += [
        ("make qemu MACHINE=q36", make_qemu + ["MACHINE=q36"], 2, [],
         ["MACHINE='q36' is not a machine make qemu boots: MACHINE=q35 (the default) or MACHINE=pc"]),
        ("make qemu SCENARIO=absent", make_qemu + ["SCENARIO=absent"], 2, [],
         ["SCENARIO='absent' is not a scenario of make qemu: SCENARIO=settings-present (the default) "
          "or SCENARIO=settings-absent"]),
        ("make qemu MACHINE=pc SCENARIO=settings-absent", make_qemu + ["MACHINE=pc", "SCENARIO=settings-absent"],
         0, ["--machine pc --scenario settings-absent"], []),
    ]

    results = CommandCases()
    for what, command, status, out_texts, err_texts in cases:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        cut = ["the report says its trace was cut"] if "cut" not in what and "CUT after" in done.stdout else []
        results.check(what, command, done, status, out_texts, err_texts, cut)
    shutil.rmtree(args.work_dir, ignore_errors=True)
    return results.exit_status()

if __name__ == "__main__":
    sys.exit(main())
