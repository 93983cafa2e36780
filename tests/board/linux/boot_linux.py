#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots Debian's kernel on the virtual board and checks the controller model
with the kernel's own driver of the controller.

The board is the one boot_board.py boots, with the machine's default BIOS in
place of OVMF (it keeps the 64-bit BAR0 below 4 GiB, where the proxy can map
it) and the served function presenting IDs that the kernel's driver binds.
The kernel's driver sleeps until its interrupt, which the proxy cannot
deliver without KVM: the kernel runs without its local APIC, so that the
timer tick comes through IRQ 0 of the legacy interrupt controller, with a
periodic tick, and with irqpoll, which then calls every shared interrupt
handler at each tick; the driver's handler so sees its controller every
4 ms. The initramfs's init (init.sh) runs busybox's I2C tools and powers off.

  boot_linux.py --qemu qemu-system-x86_64 --server build/hidprobe-board-server \\
      --kernel build/board-linux/vmlinuz --initrd build/board-linux/initrd.gz \\
      --ids 8086:a0e9 --sim build/hidprobe-sim [--keep-dir DIR] [--show]
  boot_linux.py --sim build/hidprobe-sim --expected

The second form prints the descriptor the check expects and boots nothing.

Exit status: 0 when every check holds, 1 when one fails, 2 on a set-up error.
"""

import argparse
import pathlib
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "firmware" / "ovmf"))
from boot_board import CONTROLLER_PLACE, FUNCTION_ZERO  # noqa: E402
from boot_ovmf import Checks  # noqa: E402

# The case: the default board with a memory beside the HID device, for the
# longer transfer.
PRESET = "memory-beside"
FUNCTION = "0000:00:15.1"
CONTROLLER = 1  # the controller index of 00:15.1, the served function
HID_DEVICE, ABSENT, MEMORY = 0x10, 0x11, 0x50
MEMORY_SIZE = "512M"
KERNEL_OPTIONS = [
    "console=ttyS0", "quiet", "panic=-1",
    # The function's interrupt, polled at every tick of IRQ 0 (see above).
    "nolapic", "nohz=off", "irqpoll",
    f"check_function={FUNCTION}", f"check_device=0x{HID_DEVICE:02x}", f"check_absent=0x{ABSENT:02x}",
    f"check_memory=0x{MEMORY:02x}",
]
SAY = "check: "


def boot(args, work):
    """Runs the server and QEMU; returns the console's lines, the seconds
    QEMU ran, a problem or None, and the server's status and summary."""
    qemu_end, server_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    server = subprocess.Popen(
        [args.server, "--serve", f"{CONTROLLER_PLACE}={server_end.fileno()}", "--preset", PRESET,
         "--present-ids", args.ids, "--log", str(work / "server.log")],
        pass_fds=[server_end.fileno()], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True)
    server_end.close()
    command = [
        args.qemu, "-machine", "q35,accel=tcg,memory-backend=mem", "-m", MEMORY_SIZE,
        "-object", f"memory-backend-memfd,id=mem,size={MEMORY_SIZE},share=on",
        "-nodefaults", "-display", "none", "-no-reboot", "-serial", "stdio",
        "-kernel", str(args.kernel), "-initrd", str(args.initrd), "-append", " ".join(KERNEL_OPTIONS),
        "-device", FUNCTION_ZERO,
        "-device", f"x-pci-proxy-dev,id=i2c1,fd={qemu_end.fileno()},bus=pcie.0,addr={CONTROLLER_PLACE}",
    ]
    started = time.monotonic()
    qemu = subprocess.Popen(command, pass_fds=[qemu_end.fileno()], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    qemu_end.close()
    problem = None
    try:
        output, _ = qemu.communicate(timeout=args.timeout)
        if qemu.returncode != 0:
            problem = f"QEMU exited with status {qemu.returncode}"
    except subprocess.TimeoutExpired:
        qemu.kill()
        output, _ = qemu.communicate()
        problem = f"the boot did not end within {args.timeout:g} s"
    seconds = time.monotonic() - started
    try:
        summary, _ = server.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        summary, _ = server.communicate()
    lines = output.decode(errors="replace").replace("\r", "").splitlines()
    return lines, seconds, problem, server.returncode, summary


def steps(lines):
    """Each step of init.sh: its command line, its output lines, its status."""
    found, current = {}, None
    for line in lines:
        step = re.match(rf"{SAY}step ([\w-]+): (.*)$", line)
        status = re.match(rf"{SAY}status ([\w-]+) (\d+)$", line)
        if step:
            current = found[step.group(1)] = {"command": step.group(2), "output": [], "status": None}
        elif status and status.group(1) in found:
            found[status.group(1)]["status"] = int(status.group(2))
            current = None
        elif current is not None:
            current["output"].append(line)
    return found


def detected(output):
    """The addresses i2cdetect's table shows as answering: its cells hold the
    address itself where a target answered, -- where none did."""
    addresses = []
    for line in output:
        row = re.match(r"^[0-7]0:(.*)$", line)
        if row:
            addresses += [int(cell, 16) for cell in row.group(1).split() if re.fullmatch(r"[0-9a-f]{2}", cell)]
    return addresses


def message_data(command):
    """The bytes of the first message of an i2ctransfer command line: what
    follows its wLENGTH@ADDRESS."""
    words = command.split()
    start = next((at for at, word in enumerate(words) if re.fullmatch(r"w\d+@0x[0-9a-f]+", word)), len(words))
    return [int(word, 16) for word in words[start + 1:] if re.fullmatch(r"0x[0-9a-fA-F]{1,2}", word)]


def byte_values(text):
    return [int(value, 16) for value in re.findall(r"0x([0-9a-fA-F]{2})\b", text)]


def model_descriptor(sim):
    """The HID descriptor the preset's device holds, as the simulator's model
    gives it before any driver runs: not from a run of the build's image,
    whose probe table is the user's and may not read this device at all."""
    output = subprocess.run([sim, "--preset", PRESET, "--devices"], capture_output=True, text=True).stdout
    device = re.compile(rf"^I2C bus {CONTROLLER} +0x{HID_DEVICE:02x} HID device, .*descriptor((?: [0-9a-f]{{2}})+)")
    for match in map(device.match, output.splitlines()):
        if match:
            return [int(cell, 16) for cell in match.group(1).split()]
    return None


def check(args, lines, problem, server_status, summary, checks):
    checks.expect(problem is None, "the machine powered itself off after the checks", problem or "")
    adapter = next((line[len(SAY) + len("adapter "):] for line in lines if line.startswith(SAY + "adapter ")), None)
    checks.expect(adapter is not None, "the kernel's driver took the function and made an I2C adapter of it",
                  next((line for line in lines if line.startswith(SAY + "no adapter")), "no adapter line"))
    found = steps(lines)

    targets = re.search(r"^targets +00:15\.1 I2C bus \d+:((?: 0x[0-9a-f]{2})+)$", summary, re.M)
    model = [int(value, 16) for value in targets.group(1).split()] if targets else None
    detect = found.get("detect", {})
    checks.expect(detect.get("status") == 0 and detected(detect.get("output", [])) == model,
                  "i2cdetect lists exactly the model's targets",
                  f"status {detect.get('status')}, listed {[hex(a) for a in detected(detect.get('output', []))]}, "
                  f"model {model and [hex(a) for a in model]}")

    descriptor = found.get("descriptor", {})
    read = byte_values(" ".join(descriptor.get("output", [])))
    expected = model_descriptor(args.sim)
    checks.expect(descriptor.get("status") == 0 and read == expected and len(read) == 30,
                  "i2ctransfer read the HID descriptor the simulator's device holds",
                  f"status {descriptor.get('status')}, read {read}, model {expected}")

    absent = found.get("absent", {})
    said = " ".join(absent.get("output", []))
    checks.expect(absent.get("status", 0) != 0 and "Remote I/O error" in said,
                  "an address nothing answers at gives the kernel's error for a NACK (Remote I/O error)",
                  f"status {absent.get('status')}: {said}")
    checks.expect(f" S {ABSENT:02x}W- P" in summary, "the bus carried the unanswered address and a STOP")

    write, back = found.get("write", {}), found.get("read-back", {})
    written = message_data(write.get("command", ""))[1:]  # after the word address
    returned = byte_values(" ".join(back.get("output", [])))
    checks.expect(write.get("status") == 0 and back.get("status") == 0 and len(written) == 128 and
                  returned == written,
                  "128 bytes written to the memory came back as written",
                  f"status {write.get('status')}/{back.get('status')}, wrote {len(written)}, read {returned[:8]}...")
    checks.expect(server_status == 0, "the server ended cleanly when QEMU closed its socket", f"status {server_status}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--server", help="hidprobe-board-server")
    parser.add_argument("--kernel", type=pathlib.Path)
    parser.add_argument("--initrd", type=pathlib.Path)
    parser.add_argument("--ids", help="VENDOR:DEVICE the function presents, which the kernel binds")
    parser.add_argument("--sim", required=True, help="hidprobe-sim, whose model gives the descriptor to expect")
    parser.add_argument("--expected", action="store_true",
                        help="only print the descriptor the check expects, and boot nothing")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds before the boot counts as hung (a safety net, not a measure)")
    parser.add_argument("--keep-dir", type=pathlib.Path, help="where to keep the console's and the server's logs")
    parser.add_argument("--show", action="store_true", help="also print the console's check lines")
    args = parser.parse_args()
    if args.expected:
        expected = model_descriptor(args.sim)
        if expected is None:
            print(f"board-linux: {args.sim} names no HID device at 0x{HID_DEVICE:02x} on bus {CONTROLLER} "
                  f"of preset {PRESET}", file=sys.stderr)
            return 1
        print(" ".join(f"{byte:02x}" for byte in expected))
        return 0
    missing = [name for name in ("server", "kernel", "initrd", "ids") if getattr(args, name) is None]
    if missing:
        parser.error("a boot needs " + ", ".join("--" + name for name in missing))
    for path in (args.kernel, args.initrd):
        if not path.exists():
            print(f"board-linux: {path} is missing: build the target board-linux-initramfs", file=sys.stderr)
            return 2
    with tempfile.TemporaryDirectory(prefix="hidprobe-board-linux-") as scratch:
        work = args.keep_dir or pathlib.Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        lines, seconds, problem, server_status, summary = boot(args, work)
        (work / "console.log").write_text("".join(f"{line}\n" for line in lines))
        (work / "summary.txt").write_text(summary)
        print(f"board-linux: the kernel's boot and checks took {seconds:.1f} s (QEMU under TCG)")
        if args.show:
            for line in lines:
                if line.startswith(SAY) and not line.startswith(SAY + "kernel messages"):
                    print(f"  {line}")
        checks = Checks()
        check(args, lines, problem, server_status, summary, checks)
    if checks.failures:
        print("--- the server's summary ---\n" + summary + "--- the end of the console ---\n" + "\n".join(lines[-60:]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
