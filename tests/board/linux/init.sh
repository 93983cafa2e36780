#!/bin/busybox sh
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The kernel check's init: loads the modules the function needs, finds the
# I2C adapter the kernel's driver made for it, runs each check with busybox's
# I2C tools, says what each printed and returned, and powers the machine off.
# The kernel hands it, as environment, the words of its command line:
# check_function (the function's PCI address), check_device (the HID
# device's I2C address), check_absent (an address nothing answers at) and
# check_memory (the memory's address).
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "check: $*"; }
finish() {
    say "kernel messages"
    dmesg
    say "end"
    poweroff -f
}

while read -r module; do
    insmod "/modules/$module.ko" || say "insmod $module failed"
done < /modules/order

# The adapter hangs under the function it drives.
adapter=$(ls -d /sys/bus/pci/devices/"$check_function"/*/i2c-* 2>/dev/null | head -n 1)
if [ -z "$adapter" ]; then
    say "no adapter under $check_function"
    finish
fi
bus=${adapter##*/i2c-}
say "adapter i2c-$bus"

# A step: its command line, its output, its exit status.
step() {
    name=$1
    shift
    say "step $name: $*"
    "$@" 2>&1
    say "status $name $?"
}

# Read-byte probing: the adapter has no SMBus quick command.
step detect i2cdetect -y -r "$bus"
step descriptor i2ctransfer -y "$bus" w2@"$check_device" 0x01 0x00 r30
step absent i2ctransfer -y "$bus" w2@"$check_absent" 0x01 0x00 r30
# More than the 64-entry FIFOs hold, fresh at every boot.
pattern=$(hexdump -v -n 128 -e '/1 "0x%02x "' /dev/urandom)
step write i2ctransfer -y "$bus" w129@"$check_memory" 0x00 $pattern
step read-back i2ctransfer -y "$bus" w1@"$check_memory" 0x00 r128
finish
