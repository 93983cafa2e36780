// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which of the simulator's cases the board carries, and why not the others:
// the list the board's case matrix is drawn from; and the places and sockets
// the server's command line names.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board/BoardCase.h"
#include "board/ServeOption.h"
#include "sim/FaultMatrix.h"
#include "sim/Presets.h"

namespace board {
namespace {

// The default board's platform values.
const sim::PlatformValues kBoard;

// What the first reason names; "" for a case the board carries with
// controller 1 served.
const std::map<std::string, std::string> kVerdicts = {
    {"preset default", ""},
    {"preset no-settings", "firmware side"},
    {"preset series-4", "hub's function"},
    {"preset unknown-hub", "hub's function"},
    {"preset via-mirror", "mirrors"},
    {"preset controller-absent", "no function at 00:15.1"},
    {"preset marker-hob", "firmware side"},
    {"preset no-pm-timer", "PM timer"},
    {"preset device-absent", ""},
    {"preset bad-descriptor", ""},
    {"preset bus-held-low", ""},
    {"preset other-controllers", ""},
    {"preset memory-beside", ""},
    {"preset never-disables", ""},
    {"preset 46-bit-addresses", "physical-address width"},
    {"preset 52-bit-addresses", "physical-address width"},
    {"fault enable-status-stuck-0", ""},
    {"fault enable-status-stuck-1", ""},
    {"fault activity-stuck-0", ""},
    {"fault activity-stuck-1", ""},
    {"fault tfnf-stuck-0", ""},
    {"fault tfnf-stuck-1", ""},
    {"fault rfne-stuck-0", ""},
    {"fault rfne-stuck-1", ""},
    {"fault rfne-stuck-1-activity-clear", ""},
    {"fault ic-enable-reads-0", ""},
    {"fault tx-abrt-stuck-1", ""},
    {"fault tx-abrt-stuck-0", ""},
    {"fault ic-con-all-ones", ""},
    {"fault ic-con-zero", ""},
    {"fault never-enables", ""},
    {"fault never-disables", ""},
    {"fault tx-fifo-kept-full", ""},
    {"fault rx-fifo-never-fills", ""},
    {"fault abort-left-pending", ""},
    {"fault device-gone-after-0", ""},
    {"fault device-gone-after-1", ""},
    {"fault device-gone-after-2", ""},
    {"fault device-gone-after-3", ""},
    {"fault device-gone-after-16", ""},
    {"fault device-gone-after-31", ""},
    {"fault device-holds-clock-after-1", ""},
    {"fault device-holds-clock-after-2", ""},
    {"fault device-holds-clock-after-12", ""},
    {"fault device-holds-clock-after-31", ""},
    {"fault abort-after-address", ""},
    {"fault abort-in-write", ""},
    {"fault abort-at-turn", ""},
    {"fault abort-in-read", ""},
    {"fault abort-before-last", ""},
    {"fault descriptor-version-2", ""},
    {"fault descriptor-all-ones", ""},
    {"fault pm-timer-absent", "PM timer"},
    {"fault pm-timer-frozen", "PM timer"},
    {"fault pm-timer-stops-mid-window", "PM timer"},
    {"fault pm-timer-slow", "PM timer"},
    {"fault pm-timer-runs-down", "PM timer"},
    {"fault pm-timer-bit-flickers", "PM timer"},
    {"fault mirrors-garbage", "mirrors"},
    {"fault mirror-garbage-with-device-id", "mirrors"},
    {"fault vendor-id-all-ones", ""},
    {"fault controller-absent", "no function at 00:15.1"},
    {"fault bar0-zero", ""},
    {"fault bar0-above-4gib", "above 4 GiB"},
    {"fault bar0-io-space", "no power-of-two size"},
    {"fault bar0-all-ones", "above 4 GiB"},
    {"fault bar0-upper-all-ones", "above 4 GiB"},
    {"fault bar0-garbage", "above 4 GiB"},
    {"fault bar0-upper-garbage", "above 4 GiB"},
    {"fault bar0-below-address-limit", "above 4 GiB"},
    {"fault bar0-at-address-limit", "above 4 GiB"},
    {"fault bar0-non-canonical", "physical-address width"},
    {"fault table-index-out-of-range", "probe table"},
    {"fault table-without-terminator", "probe table"},
    {"fault table-value-longer-than-table", "probe table"},
    {"fault tsc-stops-mid-transfer", "time-stamp counter"},
    {"fault tsc-stops-bus-held", "time-stamp counter"},
    {"fault tsc-stopped-never-enables", "time-stamp counter"},
    {"fault tsc-jumps-back", "time-stamp counter"},
    {"fault tsc-coarse", "time-stamp counter"},
    {"fault cpuid-leaves-capped", "CPUID leaves"},
    {"fault abort-masked-out-of-reset", ""},
    {"fault bar0-32-bit", "memory map"},
    {"fault memory-decoding-off", ""},
    {"fault stays-in-d3hot", ""},
    {"fault bar0-in-ecam", "no power-of-two size"},
    {"fault bar0-in-ecam-last-bus", "no power-of-two size"},
    {"fault bar0-in-mirrors", "no power-of-two size"},
    {"fault bar0-over-image", "no power-of-two size"},
    {"fault bar0-over-image-data", "no power-of-two size"},
    {"fault bar0-is-probe-window", "probe table"},
    {"fault cpuid-width-zero", "CPUID leaves"},
    {"fault cpuid-width-too-wide", "CPUID leaves"},
    {"fault settings-block-wraps", "firmware side"},
    {"fault settings-block-non-canonical", "firmware side"},
    {"fault patched-ecam-base-unaligned", "platform values"},
    {"fault patched-ecam-base-zero", "platform values"},
    {"fault patched-ecam-base-non-canonical", "platform values"},
    {"fault patched-ecam-past-limit", "platform values"},
    {"fault patched-ecam-size-below-bus", "platform values"},
    {"fault patched-pm-timer-port-unaligned", "platform values"},
    {"fault patched-probe-window-in-ecam", "platform values"},
    {"fault patched-probe-window-over-image", "platform values"},
    {"fault patched-no-mirrors", "platform values"},
    {"fault locate-fails", "firmware side"},
    {"fault locate-warning", "firmware side"},
    {"fault locate-warning-no-interface", "firmware side"},
    {"fault settings-block-null", "firmware side"},
    {"fault hob-zero-length", "firmware side"},
    {"fault hob-no-end", "firmware side"},
    {"fault hob-endless", "firmware side"},
    {"fault hob-marker-behind-end", "firmware side"},
    {"fault config-table-without-hob-list", "firmware side"},
    {"fault config-table-empty", "firmware side"},
    {"fault hob-list-null", "firmware side"},
    {"fault worst-combination", "PM timer"},
};

// Every preset becomes its own case, and every fault becomes a case on the default preset. Names
// carry a "preset " or "fault " prefix, so a preset and a fault that share a name stay two
// entries. Each case must be judged in kVerdicts: with 00:15.1 served, it is either carried with
// no reason or refused with a first reason containing the verdict's phrase.
TEST(BoardCaseTest, EveryPresetAndFaultIsCarriedOrRefusedForWhatItChanges) {
  std::map<std::string, BoardCase> cases;
  for (const sim::Preset &preset : sim::Presets()) cases[std::string("preset ") + preset.name] = {preset.name, ""};
  for (const sim::NamedFault &fault : sim::FaultMatrix()) {
    cases[std::string("fault ") + fault.name] = {"default", fault.name};
  }
  for (const auto &[name, boardCase] : cases) {
    SCOPED_TRACE(name);
    const auto verdict = kVerdicts.find(name);
    // ASSERT rather than EXPECT, so the lookup is never used at end(). A case the simulator gains
    // fails here until its verdict is added.
    ASSERT_NE(verdict, kVerdicts.end()) << "a case the board's list does not judge yet: add it";
    // Only 00:15.1 is served here, so every reason comes from the case itself and not from the
    // choice of places.
    const std::vector<std::string> why = WhyNotCarried(boardCase, {{0x15, 1}});
    if (verdict->second.empty()) {
      // gtest streams the message only when the check fails, which is when why has an element, so
      // front() is never reached on an empty list.
      EXPECT_TRUE(why.empty()) << why.front();
    } else {
      // This must hold before front() is read on the next line; ASSERT ends the test on an empty
      // list instead of reading past it.
      ASSERT_FALSE(why.empty());
      // The match is a substring: "PM timer" passes for any reason that mentions the PM timer
      // anywhere.
      EXPECT_NE(why.front().find(verdict->second), std::string::npos) << why.front();
    }
  }
  // The loop only checks that each case has a verdict. Both maps have unique keys, so equal sizes
  // as well mean kVerdicts names no case the simulator no longer builds.
  EXPECT_EQ(cases.size(), kVerdicts.size()) << "the list judges cases the simulator no longer has";
}

TEST(BoardCaseTest, ServesOnlyTheHubsI2cControllers) {
  // With the other-controllers preset, 00:19.0 and 00:10.0 can be served beside 00:15.1, so no
  // reason is given.
  EXPECT_TRUE(WhyNotCarried({"other-controllers", ""}, {{0x15, 1}, {0x19, 0}, {0x10, 0}}).empty());
  // There is one reason per place that cannot be served, in the order the places were given, with
  // the place written in lowercase hex.
  const std::vector<std::string> why = WhyNotCarried({"default", ""}, {{0x1F, 0}, {0x15, 4}});
  ASSERT_EQ(why.size(), 2u);
  EXPECT_EQ(why[0], "00:1f.0 is not one of the hub's I2C controllers");
  EXPECT_EQ(why[1], "00:15.4 is not one of the hub's I2C controllers");
}

TEST(BoardCaseTest, UnknownNamesAreRefused) {
  // Unknown names make BuildCase throw std::invalid_argument, for a preset and for a fault alike.
  EXPECT_THROW(BuildCase({"no-such-preset", ""}), std::invalid_argument);
  EXPECT_THROW(BuildCase({"default", "no-such-fault"}), std::invalid_argument);
}

// Places are "device.function" in hex. The cases show that the device must be at most 1f and the
// function at most 7, both parts are needed, and trailing or non-hex characters are refused.
TEST(BoardCaseTest, PlacesInQemusNotation) {
  const struct {
    const char *text;
    std::optional<FunctionPlace> place;
  } cases[] = {
      {"15.1", FunctionPlace{0x15, 1}}, {"19.0", FunctionPlace{0x19, 0}}, {"1f.7", FunctionPlace{0x1F, 7}},
      {"20.0", std::nullopt},          {"15.8", std::nullopt},          {"15", std::nullopt},
      {".1", std::nullopt},            {"15.1x", std::nullopt},         {"g.1", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePlace(c.text), c.place);
  }
  EXPECT_EQ(PlaceName({0x15, 1}), "00:15.1");
  EXPECT_EQ(ControllerAt({0x10, 1}), 7u);
  // This follows the ECAM layout of offset plus device << 15 plus function << 12: 0x15 << 15 =
  // 0xA8000, 1 << 12 = 0x1000, and 0x84 added gives 0xA9084 above the board's ECAM base at
  // 0xC0000000.
  EXPECT_EQ(EcamAddress({0x15, 1}, 0x84, kBoard), 0xC00A9084u);
}

// The command line's --serve options, in order: the refusal of the last, as
// bad usage, or "" when every one is taken.
TEST(BoardCaseTest, ServeOptionsRefuseWhatCannotBeServed) {
  // Each case feeds its values in order. An empty refused string means every value must be taken;
  // otherwise the last value's refusal must contain the given phrase.
  const struct {
    std::vector<std::string> values;
    const char *refused;
  } cases[] = {
      {{"15.1=3", "19.0=4"}, ""},
      {{"15.1", "19.0"}, ""},
      {{"15.1=2147483647"}, ""},
      {{"15.1=2147483648"}, "with FD a descriptor number"},
      {{"15.1=4294967299"}, "with FD a descriptor number"},  // 3, once narrowed to int
      {{"15.1=-1"}, "with FD a descriptor number"},
      {{"15.1=+3"}, "with FD a descriptor number"},
      {{"15.1= 3"}, "with FD a descriptor number"},
      {{"15.1="}, "with FD a descriptor number"},
      {{"15.1=3x"}, "with FD a descriptor number"},
      {{"20.0=3"}, "not \"20.0=3\""},
      {{"15.1=5", "19.0=5"}, "descriptor 5 to both 00:15.1 and 00:19.0"},
      {{"15.1=5", "15.1=6"}, "00:15.1 twice"},
      {{"15.1", "15.1"}, "00:15.1 twice"},
  };
  for (const auto &c : cases) {
    std::vector<FunctionPlace> places;
    std::vector<ServedSocket> sockets;
    std::string refused;
    for (const std::string &value : c.values) {
      SCOPED_TRACE(value);
      // Every value before the last must be taken. ASSERT returns from the whole test, so an early
      // refusal also skips the remaining cases.
      ASSERT_EQ(refused, "") << "refused before the last";
      refused = AddServeOption(value, places, sockets);
    }
    SCOPED_TRACE(c.values.back());
    // An empty phrase is tested by its first character, since refused is a C string.
    if (*c.refused == '\0') {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
    }
  }

  // places gains each served place in the order given, while sockets gains only those written with
  // "=FD". Here "19.0" adds a place and no socket.
  std::vector<FunctionPlace> places;
  std::vector<ServedSocket> sockets;
  ASSERT_EQ(AddServeOption("15.1=3", places, sockets), "");
  ASSERT_EQ(AddServeOption("19.0", places, sockets), "");
  EXPECT_EQ(places, (std::vector<FunctionPlace>{{0x15, 1}, {0x19, 0}}));
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0].fd, 3);
  EXPECT_EQ(sockets[0].place, (FunctionPlace{0x15, 1}));
}

// IDs are "vendor:device" in hex of either case, as lspci writes them. Each half must fit in 16
// bits, so "18086" is refused, and both halves are needed with no sign or trailing text.
TEST(BoardCaseTest, IdsAsLspciWritesThem) {
  const struct {
    const char *text;
    std::optional<PciIds> ids;
  } cases[] = {
      {"8086:a0e9", PciIds{0x8086, 0xA0E9}}, {"1E5A:51E9", PciIds{0x1E5A, 0x51E9}}, {"0:1", PciIds{0, 1}},
      {"8086", std::nullopt},                {"8086:", std::nullopt},               {":a0e9", std::nullopt},
      {"18086:a0e9", std::nullopt},          {"8086:a0e9x", std::nullopt},          {"-1:a0e9", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIds(c.text), c.ids);
  }
}

// A board whose controllers run on another clock (--i2c-clock): the case's
// controllers take it, as the simulator's --i2c-clock gives it.
TEST(BoardCaseTest, ClockInHzForTheControllers) {
  // Only plain positive decimal parses. Zero, empty text, units, a sign, hex and 10^12 are all
  // refused.
  const struct {
    const char *text;
    std::optional<std::uint64_t> hz;
  } cases[] = {
      {"133000000", 133000000}, {"1", 1},          {"0", std::nullopt},   {"", std::nullopt},
      {"133MHz", std::nullopt}, {"-1", std::nullopt}, {"0x100", std::nullopt}, {"1000000000000", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseClockHz(c.text), c.hz);
  }
  // A case gets a clock of its own by setting i2cClockHz after construction; BuildCase carries it
  // into the built platform unchanged.
  BoardCase fast{"default", ""};
  fast.i2cClockHz = 133000000;
  EXPECT_EQ(BuildCase(fast)->i2cClockHz, 133000000u);
  // Without a clock, the built case has the clock a platform built from default values has.
  EXPECT_EQ(BuildCase({"default", ""})->i2cClockHz, sim::Platform(sim::PlatformValues{}).i2cClockHz);
  EXPECT_TRUE(WhyNotCarried(fast, {{0x15, 1}}).empty()) << "the board serves the controllers, clock and all";
}

// Presented IDs change every controller function's identification and
// nothing else: the case is still the one the simulator runs.
TEST(BoardCaseTest, PresentedIdsChangeOnlyTheControllersIds) {
  // The third member of the case gives IDs to present. The same case without them is built
  // alongside as the reference.
  const auto presented = BuildCase({"default", "", PciIds{0x8086, 0xA0E9}});
  const auto own = BuildCase({"default", ""});
  // Indexes 0 to 7 cover every controller function the helper reaches.
  for (unsigned index = 0; index < 8; ++index) {
    SCOPED_TRACE(index);
    const sim::PciFunction &a = *sim::Controller(*presented, index), &b = *sim::Controller(*own, index);
    // The first dword holds the vendor in its low half and the device in its high half: 0xA0E9 <<
    // 16 | 0x8086.
    EXPECT_EQ(a.ReadConfig(0x00, 4), 0xA0E98086u);
    // Every other dword of the 4 KiB configuration space matches the unchanged case. ASSERT stops
    // at the first mismatch and prints its offset in hex.
    for (std::uint16_t offset = 4; offset < 0x1000; offset += 4) {
      ASSERT_EQ(a.ReadConfig(offset, 4), b.ReadConfig(offset, 4)) << std::hex << offset;
    }
  }
  // The hub's own function keeps its identification, so only the controllers' IDs change.
  EXPECT_EQ(presented->pci.Find(sim::kHubDevice, 0)->ReadConfig(0, 4),
            own->pci.Find(sim::kHubDevice, 0)->ReadConfig(0, 4));
  // Presenting IDs does not turn a carried case into a refused one, as this check shows for
  // memory-beside.
  EXPECT_TRUE(WhyNotCarried({"memory-beside", "", PciIds{0x8086, 0xA0E9}}, {{0x15, 1}}).empty());
}

}  // namespace
}  // namespace board
