// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug flavour's report against what happened: the whole report on the
// default board, and for other presets and faults of the matrix the lines
// that say what the run met, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "debug/DebugRuns.h"
#include "runner/ImageTarget.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"

using namespace debugtests;
using namespace testsupport;

namespace {

// Runs the debug image on the board's build and returns the report lines the platform collected.
// EXPECT is used rather than ASSERT because gtest's ASSERT macros can only return from a void
// function. A run that did not return is still recorded as a failure, and whatever report it wrote
// is handed back to be compared.
std::vector<std::string> ReportOn(const Board &board) {
  // The debug image's target is built anew for each call, so every board starts from a fresh run.
  const Outcome run = RunOnBoard(*runner::MakeImageTarget(DebugImagePath()), board.build);
  EXPECT_TRUE(run.result.returned) << run.result.failure;
  return ReportLines(*run.platform);
}

// Formats lines for failure messages. Each line goes on its own line, indented by two spaces. An
// empty report gives an empty string, so the message simply ends after its label.
std::string Shown(const std::vector<std::string> &lines) {
  std::ostringstream text;
  for (const std::string &line : lines) text << "\n  " << line;
  return text.str();
}

// Compares the whole report with an exact list. Any line that is extra, missing, changed or out of
// order on the default board fails this test.
TEST(DebugReportTest, TellsEveryStepOnTheDefaultBoard) {
  // Comparing the two vectors whole makes gtest print both lists when they differ, not just the
  // first line that differs.
  EXPECT_EQ(
      ReportOn(FindBoard("preset", "default")),
      (std::vector<std::string>{
          "HidProbeDxe: DriverEntry: debug flavour",
          "HidProbeDxe: calibration window ran: 365 PM timer ticks in 99 readings of port 0x1808",
          "HidProbeDxe: settings lookup C77AE556-40A3-41C0-ACE6-71438C60F871: EFI_SUCCESS",
          "HidProbeDxe: controller 1 found: PMCSR 0x08 (D0), Command 0x0006, BAR0 0xFE702004, "
          "upper 0x00000000",
          "HidProbeDxe: controller 1 prepared: PMCSR 0x08 (D0), Command 0x0006, BAR0 0xFE600000, "
          "upper 0x00000000 (values written, not read back)",
          "HidProbeDxe: entry 1: controller 1, target 0x10, descriptor register 0x0001",
          "HidProbeDxe: entry 1: controller 1 reached through ECAM 0xC00A9000: its mirror "
          "0xFE023000 shows Device ID 0xFFFF, not 0x51E9 (hub series 5)",
          "HidProbeDxe: entry 1: Vendor ID 0x1E5A",
          "HidProbeDxe: entry 1: BAR0 0xFE600004, upper 0x00000000: register base 0xFE600000",
          "HidProbeDxe: entry 1: transfer EFI_SUCCESS: 30 of 30 bytes received",
          "HidProbeDxe: entry 1: descriptor 1E 00 00 01: length 30, version 0x0100: a HID "
          "descriptor",
          "HidProbeDxe: entry 1: status EFI_SUCCESS",
          "HidProbeDxe: controller 1 restored: BAR0 0xFE702004, upper 0x00000000, PMCSR 0x08 "
          "(D0), Command 0x0006",
          "HidProbeDxe: status EFI_SUCCESS",
      }));
}

// Every bit of IC_TX_ABRT_SOURCE by its databook name, the last included, and
// the count of flushed commands above them.
TEST(DebugReportTest, NamesEveryAbortSourceBit) {
  // The default board with its HID device removed and controller 1's IC_TX_ABRT_SOURCE stuck. The
  // transfer then ends in an abort with 0 of 30 bytes, and the report has to name the register's
  // value bit by bit.
  const Outcome run = RunOnBoard(*runner::MakeImageTarget(DebugImagePath()), [](sim::Platform &p) {
    sim::BuildDefaultBoard(p);
    sim::RemoveHidDevice(p);
    sim::ControllerModel(p, 1)->faults.stuck[sim::dw::IC_TX_ABRT_SOURCE] = {~0u, 0x0181FFFF};
  });
  // ASSERT is allowed here because a test body returns void; without a returned run, the report
  // has nothing to be checked against.
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  const std::vector<std::string> report = ReportLines(*run.platform);
  // 0x0181FFFF sets bits 0 through 16, and the line names all seventeen in bit order,
  // ABRT_USER_ABRT last. The bits from 23 up give 0x0181FFFF >> 23 = 3, which is the "3 commands
  // flushed" count.
  const std::string aborted =
      "HidProbeDxe: entry 1: transfer aborted: IC_TX_ABRT_SOURCE 0x0181FFFF ABRT_7B_ADDR_NOACK "
      "ABRT_10ADDR1_NOACK ABRT_10ADDR2_NOACK ABRT_TXDATA_NOACK ABRT_GCALL_NOACK ABRT_GCALL_READ "
      "ABRT_HS_ACKDET ABRT_SBYTE_ACKDET ABRT_HS_NORSTRT ABRT_SBYTE_NORSTRT ABRT_10B_RD_NORSTRT "
      "ABRT_MASTER_DIS ARB_LOST ABRT_SLVFLUSH_TXFIFO ABRT_SLV_ARBLOST ABRT_SLVRD_INTX "
      "ABRT_USER_ABRT (3 commands flushed), 0 of 30 bytes received";
  // The expected text must match one report line exactly, wherever that line falls in the report.
  EXPECT_NE(std::find(report.begin(), report.end(), aborted), report.end())
      << "no line\n  " << aborted << "\nin the report:" << Shown(report);
}

// One row of the table. FindBoard looks up the board by `kind` and `name`, and `lines` must appear
// in the report as a subsequence: in this order, but with any other lines allowed between them.
struct Expected {
  const char *kind;
  const char *name;
  std::vector<std::string> lines;  // each a whole line of the report, in this order
};

// gtest prints the parameter through this function in failure messages and test listings, rather
// than as raw bytes. It is found because it sits in the same namespace as Expected.
void PrintTo(const Expected &expected, std::ostream *out) {
  *out << expected.kind << " " << expected.name;
}

class DebugReportLinesTest : public ::testing::TestWithParam<Expected> {};

// Walks the report once with a single cursor. Each expected line is searched for from just after
// the previous match, so both order and repetition count. For example, expected [A, B] passes
// against [A, X, B] but fails against [B, A]: A matches at index 1, and the search for B then
// starts at index 2, past the end.
TEST_P(DebugReportLinesTest, SaysWhatTheRunMet) {
  // GetParam returns a reference into kExpected, which lives for the whole program.
  const Expected &expected = GetParam();
  const std::vector<std::string> report = ReportOn(FindBoard(expected.kind, expected.name));
  // The cursor is shared across every expected line; it never goes back.
  std::size_t at = 0;
  for (const std::string &line : expected.lines) {
    while (at < report.size() && report[at] != line) ++at;
    // ASSERT stops at the first missing line. Any later expected line would be searched for from
    // the end of the report and could only fail too.
    ASSERT_LT(at, report.size()) << "missing, or out of order: " << line
                                 << "\nthe report:" << Shown(report);
    // Stepping past the match means one report line can never satisfy two expected entries, so a
    // line listed twice has to appear twice.
    ++at;
  }
}

// Rows cover presets and faults of the matrix. Each lists only the lines its case is meant to
// change or add, usually the outcome and the final status; the lines it shares with the default
// report are left to the whole-report test above.
const Expected kExpected[] = {
    // A board with no device: nothing acknowledges the address.
    {"preset",
     "device-absent",
     {
         "HidProbeDxe: entry 1: transfer aborted: IC_TX_ABRT_SOURCE 0x00000001 "
         "ABRT_7B_ADDR_NOACK, 0 of 30 bytes received",
         "HidProbeDxe: entry 1: transfer EFI_DEVICE_ERROR: 0 of 30 bytes received",
         "HidProbeDxe: entry 1: status EFI_DEVICE_ERROR",
         "HidProbeDxe: entry 1: HidDeviceFlag cleared",
         "HidProbeDxe: status EFI_DEVICE_ERROR",
     }},
    {"preset",
     "controller-absent",
     {
         "HidProbeDxe: controller 1 found: PMCSR 0xFF (D3hot), Command 0xFFFF, BAR0 0xFFFFFFFF, "
         "upper 0xFFFFFFFF: all ones, no function answers",
         "HidProbeDxe: entry 1: Vendor ID 0xFFFF: no function answers",
         "HidProbeDxe: entry 1: status EFI_UNSUPPORTED",
         "HidProbeDxe: entry 1: HidDeviceFlag cleared",
         "HidProbeDxe: status EFI_UNSUPPORTED",
     }},
    {"preset",
     "via-mirror",
     {
         "HidProbeDxe: entry 1: controller 1 reached through its mirror 0xFE023000: Device ID "
         "0x51E9 as expected (hub series 5)",
         "HidProbeDxe: status EFI_SUCCESS",
     }},
    {"preset",
     "unknown-hub",
     {
         "HidProbeDxe: entry 1: controller 1 reached through ECAM 0xC00A9000: its mirror "
         "0xFE023000 shows Device ID 0xFFFF, not 0xA0E9 (hub not recognised)",
     }},
    {"preset",
     "marker-hob",
     {
         "HidProbeDxe: calibration window skipped: the HOB list holds the marker HOB "
         "3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA",
     }},
    {"preset",
     "no-settings",
     {
         "HidProbeDxe: settings lookup C77AE556-40A3-41C0-ACE6-71438C60F871: EFI_NOT_FOUND",
         "HidProbeDxe: status EFI_NOT_FOUND",
     }},
    {"preset",
     "bad-descriptor",
     {
         "HidProbeDxe: entry 1: descriptor 1E 00 00 02: length 30, version 0x0200: not a HID "
         "descriptor",
         "HidProbeDxe: entry 1: status EFI_UNSUPPORTED",
     }},
    {"preset",
     "never-disables",
     {
         "HidProbeDxe: entry 1: disable not confirmed: IC_ENABLE_STATUS.IC_EN still set after "
         "10000 reads",
         "HidProbeDxe: entry 1: transfer EFI_TIMEOUT: 30 of 30 bytes received",
         "HidProbeDxe: entry 1: status EFI_TIMEOUT",
     }},
    // Faults of the matrix.
    {"fault",
     "pm-timer-frozen",
     {
         "HidProbeDxe: calibration window ended by the stall bound: 0 PM timer ticks in 65 "
         "readings of port 0x1808, the same value 65 times in a row",
     }},
    {"fault",
     "pm-timer-bit-flickers",
     {
         "HidProbeDxe: calibration window ended by the reading bound: 0 PM timer ticks in 23297 "
         "readings of port 0x1808",
     }},
    {"fault",
     "abort-in-read",
     {
         "HidProbeDxe: entry 1: transfer aborted: IC_TX_ABRT_SOURCE 0x00001000 ARB_LOST, 5 of 30 "
         "bytes received",
         "HidProbeDxe: entry 1: status EFI_DEVICE_ERROR",
     }},
    // Released from reset by an earlier user, every interrupt masked: the
    // abort is seen all the same.
    {"fault",
     "abort-masked-out-of-reset",
     {
         "HidProbeDxe: entry 1: transfer aborted: IC_TX_ABRT_SOURCE 0x00000001 "
         "ABRT_7B_ADDR_NOACK, 0 of 30 bytes received",
         "HidProbeDxe: entry 1: status EFI_DEVICE_ERROR",
     }},
    {"fault",
     "device-holds-clock-after-12",
     {
         "HidProbeDxe: entry 1: transfer timed out waiting for IC_STATUS.RFNE: 32 of 32 commands "
         "queued, 10 of 30 bytes received: the deadline of 1600000000 TSC ticks passed",
         "HidProbeDxe: entry 1: status EFI_TIMEOUT",
     }},
    {"fault",
     "never-enables",
     {
         "HidProbeDxe: entry 1: transfer timed out waiting for IC_ENABLE_STATUS.IC_EN: the "
         "controller never came up and is left enabled: the deadline of 1600000000 TSC ticks "
         "passed",
     }},
    {"fault",
     "tsc-jumps-back",
     {
         "HidProbeDxe: entry 1: transfer timed out waiting for IC_STATUS.RFNE: 32 of 32 commands "
         "queued, 9 of 30 bytes received: the time-stamp counter went back",
     }},
    {"fault",
     "tsc-stopped-never-enables",
     {
         "HidProbeDxe: entry 1: transfer timed out waiting for IC_ENABLE_STATUS.IC_EN: the "
         "controller never came up and is left enabled: the time-stamp counter stood still for "
         "1024 readings",
     }},
    {"fault",
     "ic-con-all-ones",
     {
         "HidProbeDxe: entry 1: transfer not started: IC_CON reads 0xFFFFFFFF: no register block "
         "answers",
     }},
    {"fault",
     "ic-con-zero",
     {
         "HidProbeDxe: entry 1: transfer not started: IC_CON reads 0x00000000: the controller is "
         "held in reset or unclocked",
     }},
    {"fault",
     "bar0-io-space",
     {
         "HidProbeDxe: entry 1: BAR0 0x0000E001, upper 0x00000000: no register window: an I/O BAR",
         "HidProbeDxe: entry 1: status EFI_UNSUPPORTED",
     }},
    {"fault",
     "bar0-zero",
     {
         "HidProbeDxe: entry 1: BAR0 0x00000000, upper 0x00000000: no register window: base 0",
     }},
    {"fault",
     "bar0-non-canonical",
     {
         "HidProbeDxe: entry 1: BAR0 0x00000004, upper 0x00008000: no register window: base "
         "0x800000000000 is not canonical",
     }},
    // Only a 64-bit BAR has its upper half in BAR1.
    {"fault",
     "bar0-32-bit",
     {
         "HidProbeDxe: entry 1: BAR0 0xFE600000, upper 0x00000000 (not a 64-bit BAR: BAR1 "
         "0x00000001 is no upper half): register base 0xFE600000",
         "HidProbeDxe: entry 1: status EFI_SUCCESS",
     }},
    // A window that the function does not decode is none of its own.
    {"fault",
     "memory-decoding-off",
     {
         "HidProbeDxe: entry 1: BAR0 0xFE600004, upper 0x00000000: no register window: the "
         "function does not decode it, memory decoding is off (Command 0x0004)",
         "HidProbeDxe: entry 1: status EFI_UNSUPPORTED",
     }},
    {"fault",
     "stays-in-d3hot",
     {
         "HidProbeDxe: entry 1: BAR0 0xFE600004, upper 0x00000000: no register window: the "
         "function does not decode it, in D3hot (PMCSR 0x0B)",
         "HidProbeDxe: entry 1: status EFI_UNSUPPORTED",
     }},
    {"fault",
     "cpuid-leaves-capped",
     {
         "HidProbeDxe: entry 1: the processor's extended CPUID leaves end at 0x80000004, before "
         "0x80000008: 36 physical-address bits assumed, the least there is",
         "HidProbeDxe: entry 1: status EFI_SUCCESS",
     }},
    {"fault",
     "table-index-out-of-range",
     {
         "HidProbeDxe: entry 1: controller 8, target 0x10, descriptor register 0x0001",
         "HidProbeDxe: entry 1: controller index 8 is above 7: refused before any access",
         "HidProbeDxe: entry 1: status EFI_UNSUPPORTED",
         "HidProbeDxe: entry 2: status EFI_SUCCESS",
     }},
    // The walk ends at the table's last slot, with no terminator to stop it.
    {"fault",
     "table-without-terminator",
     {
         "HidProbeDxe: entry 1: controller 1, target 0x11, descriptor register 0x0001",
         "HidProbeDxe: entry 2: controller 1, target 0x12, descriptor register 0x0001",
         "HidProbeDxe: entry 4: controller 1, target 0x12, descriptor register 0x0001",
         "HidProbeDxe: entry 4: status EFI_DEVICE_ERROR",
         "HidProbeDxe: status EFI_DEVICE_ERROR",
     }},
    {"fault",
     "locate-warning-no-interface",
     {
         "HidProbeDxe: entry 1: HidDeviceFlag not cleared: no settings interface",
     }},
    {"fault",
     "settings-block-null",
     {
         "HidProbeDxe: entry 1: HidDeviceFlag not cleared: the settings interface names no "
         "settings block",
     }},
    {"fault",
     "config-table-without-hob-list",
     {
         "HidProbeDxe: calibration window ran: 365 PM timer ticks in 99 readings of port 0x1808 "
         "(no HOB list)",
     }},
};

// Each row becomes its own test case, so a failing board is reported by name rather than by its
// index.
INSTANTIATE_TEST_SUITE_P(Boards, DebugReportLinesTest, ::testing::ValuesIn(kExpected),
                         [](const ::testing::TestParamInfo<Expected> &info) {
                           // The std::string conversion is needed because both fields are plain C
                           // strings, and `+` does not join two pointers.
                           std::string name = std::string(info.param.kind) + "_" + info.param.name;
                           for (char &c : name) {
                             // gtest accepts only letters, digits and underscores in parameter
                             // names. For example, "fault" and "pm-timer-frozen" become
                             // fault_pm_timer_frozen. gtest also requires the names to be unique,
                             // so each kind and name pair may appear in the table only once.
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
