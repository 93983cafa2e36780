// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image runner on small hand-assembled images: what the emulated CPU
// hands to the platform, and every way in which a run is stopped.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "HardwareAccess.h"
#include "runner/ImageTarget.h"
#include "runner/PeImage.h"
#include "runner/X64Instructions.h"
#include "sim/HostSeam.h"
#include "sim/ReportPorts.h"
#include "support/Scenario.h"
#include "support/SyntheticImage.h"
#include "support/TraceExpect.h"

using namespace runner;
using namespace testsupport;

namespace {

using Code = std::vector<std::uint8_t>;

Code operator+(Code a, const Code &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// mov r64, imm64 for RAX (register 0) or RCX (register 1).
Code MovImm64(std::uint8_t reg, std::uint64_t value) {
  Code code = {0x48, static_cast<std::uint8_t>(0xB8 + reg)};
  for (int i = 0; i < 8; ++i) code.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return code;
}
constexpr std::uint8_t kRax = 0, kRcx = 1;

constexpr std::uint64_t kVendorIdOfController1 = 0xC00A9000;

Outcome RunImage(const SyntheticImage &image, const PlatformSetup &setup = {},
                 const ImageTargetOptions &options = {}) {
  // A synthetic program is not the driver: the driver's invariants are not its.
  const InvariantsWaived waived(runner::AllInvariants());
  return RunOn(*MakeImageTarget(image.File(), image.Map(), "synthetic", options), setup);
}

Outcome RunCode(const Code &code, const PlatformSetup &setup = {}, const ImageTargetOptions &options = {}) {
  SyntheticImage image;
  image.code = code;
  return RunImage(image, setup, options);
}

TEST(ImageRunnerTest, DeviceAccessesReachThePlatformWithTheirTrueAddressAndWidth) {
  const Outcome run = RunCode(MovImm64(kRcx, kVendorIdOfController1) + Code{
      0x0F, 0xB6, 0x01,                    // movzx eax, byte [rcx]
      0x8B, 0x11,                          // mov edx, [rcx]
      0x4C, 0x8B, 0x01,                    // mov r8, [rcx]
      0x8B, 0x41, 0x02,                    // mov eax, [rcx+2]: unaligned, not split
      0x66, 0xC7, 0x41, 0x04, 0x06, 0x00,  // mov word [rcx+4], 6
      0x0F, 0xB7, 0x41, 0x02,              // movzx eax, word [rcx+2]
      0xC3});
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_TRUE(StepsAre(DeviceAccesses(run.trace()), {
      R8(kVendorIdOfController1, 0x5A), R32(kVendorIdOfController1, 0x51E91E5A),
      Step{sim::Op::Read, 8, kVendorIdOfController1, {}}, R32(kVendorIdOfController1 + 2),
      W16(kVendorIdOfController1 + 4, 6), R16(kVendorIdOfController1 + 2, 0x51E9)}));
  EXPECT_EQ(run.result.status, 0x51E9u) << "the value the platform returned is what the CPU loads";
}

TEST(ImageRunnerTest, AbsoluteAddressesAreRelocatedToWhereTheImageIsLoaded) {
  SyntheticImage image;
  image.PointTo(kSyntheticDataRva + 0x40, kSyntheticDataRva + 0x48);
  image.data[0x48] = 0x34;
  image.data[0x49] = 0x12;
  // mov rax, [rip + (0x2040 - 0x1007)]; mov eax, [rax]; ret
  image.code = {0x48, 0x8B, 0x05, 0x39, 0x10, 0x00, 0x00, 0x8B, 0x00, 0xC3};
  const Outcome run = RunImage(image);
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, 0x1234u);
  EXPECT_TRUE(run.trace().Entries().empty()) << "an unrelocated pointer would have reached the platform";
}

TEST(ImageRunnerTest, FlagsAndTheInterruptFlagAreThePlatformsAndTraceAsOnTheHost) {
  for (const bool enabled : {true, false}) {
    const Outcome run = RunCode(
        {
            0x9C, 0x58,  // pushfq; pop rax
            0xFA,        // cli
            0x9C, 0x5A,  // pushfq; pop rdx
            0xFB,        // sti
            0xF3, 0x90,  // pause
            0xC3,
        },
        [enabled](sim::Platform &platform) { platform.interruptsEnabled = enabled; });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    const auto &trace = run.trace().Entries();
    const std::uint64_t found = enabled ? 0x202 : 0x2;
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[0].op, sim::Op::Flags);
    EXPECT_EQ(trace[0].value, found);
    EXPECT_EQ(trace[1].op, sim::Op::Cli);
    EXPECT_EQ(trace[2].op, sim::Op::Flags);
    EXPECT_EQ(trace[2].value, 0x2u);
    EXPECT_EQ(trace[3].op, sim::Op::Sti);
    EXPECT_EQ(trace[4].op, sim::Op::Pause);
    EXPECT_EQ(run.result.status, found) << "the image sees the model's flags";
    EXPECT_EQ(run.result.interruptsEnabledAtEntry, enabled);
    EXPECT_TRUE(run.result.interruptsEnabledAtReturn);
  }
  const Outcome masked = RunCode({0xFA, 0xC3});
  ASSERT_TRUE(masked.result.returned) << masked.result.failure;
  EXPECT_FALSE(masked.result.interruptsEnabledAtReturn);
}

TEST(ImageRunnerTest, RdtscAndInReadThePlatform) {
  class Timer : public sim::PortDevice {
   public:
    std::uint32_t In32() override { return 0x00ABCDEF; }
  };
  const Outcome tsc = RunCode({0x0F, 0x31, 0x48, 0xC1, 0xE2, 0x20, 0x48, 0x09, 0xD0, 0xC3});
  ASSERT_TRUE(tsc.result.returned) << tsc.result.failure;
  ASSERT_EQ(tsc.trace().Entries().size(), 1u);
  EXPECT_EQ(tsc.trace().Entries()[0].op, sim::Op::Tsc);
  EXPECT_EQ(tsc.result.status, tsc.trace().Entries()[0].value);
  EXPECT_EQ(tsc.result.status, tsc.platform->tscAtZero + 20) << "2 GHz after the 10 ns the read costs";

  const Outcome in = RunCode({0x66, 0xBA, 0x08, 0x18, 0xED, 0xC3},  // mov dx, 0x1808; in eax, dx
                             [](sim::Platform &platform) {
                               platform.MapPort(0x1808, std::make_shared<Timer>());
                             });
  ASSERT_TRUE(in.result.returned) << in.result.failure;
  ASSERT_EQ(in.trace().Entries().size(), 1u);
  const sim::Access &read = in.trace().Entries()[0];
  EXPECT_EQ(read.op, sim::Op::PortRead);
  EXPECT_EQ(read.width, 4);
  EXPECT_EQ(read.address, 0x1808u);
  EXPECT_EQ(in.result.status, 0x00ABCDEFu);
}

// The debug flavour's report port: 8-bit out and in, each once, to the
// platform's port models.
TEST(ImageRunnerTest, EightBitPortAccessesReachThePlatform) {
  const Outcome run = RunCode({0x66, 0xBA, 0x02, 0x04,  // mov dx, 0x402
                               0xB0, 0x41,              // mov al, 'A'
                               0xEE,                    // out dx, al
                               0xEC,                    // in al, dx
                               0x0F, 0xB6, 0xC0,        // movzx eax, al
                               0xC3});
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  const auto &trace = run.trace().Entries();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], (sim::Access{sim::Op::PortWrite, 1, sim::kDebugConsolePort, 'A', 0}));
  EXPECT_EQ(trace[1], (sim::Access{sim::Op::PortRead, 1, sim::kDebugConsolePort,
                                   sim::kDebugConsoleReadback, 0}));
  EXPECT_EQ(run.result.status, sim::kDebugConsoleReadback);
  EXPECT_EQ(sim::DebugConsoleOf(*run.platform)->Text(), "A");
}

TEST(ImageRunnerTest, NotesStoresToTheImageButNotToTheStack) {
  // push rax; pop rax; mov byte [rip + (0x2050 - 0x1009)], 0x42; ret
  const Outcome run = RunCode({0x50, 0x58, 0xC6, 0x05, 0x47, 0x10, 0x00, 0x00, 0x42, 0xC3});
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  ASSERT_TRUE(run.result.memoryWritesObserved);
  EXPECT_EQ(run.result.memoryWrites,
            (std::vector<MemoryWrite>{{MemoryWrite::Region::Image, kSyntheticDataRva + 0x50, 1, 0x42, 0}}));
}

// A table value longer than the table, as a firmware build patches it into
// the file: the bytes after the table that a loader places change the loaded
// image, the file's padding past the section's data changes nothing, and a
// value that runs past the file's end is refused, as the build refuses it.
TEST(ImageRunnerTest, AValueLongerThanTheTableReachesWhatTheFileHoldsAfterIt) {
  SyntheticImage image;
  image.probeTableSlots = 2;
  image.data[0x50] = 0x11;
  // movzx eax, byte [rip + (0x2050 - 0x1007)]: data after the table;
  // movzx ecx, byte [rip + (0x2100 - 0x100E)]: the page past the data;
  // shl ecx, 8; or eax, ecx; ret
  image.code = {0x0F, 0xB6, 0x05, 0x49, 0x10, 0x00, 0x00, 0x0F, 0xB6, 0x0D, 0xF2,
                0x10, 0x00, 0x00, 0xC1, 0xE1, 0x08, 0x09, 0xC8, 0xC3};
  const std::size_t padding = image.data.size();  // past VirtualSize, before the file's end
  const Outcome run = RunImage(image, [&](sim::Platform &p) {
    p.probeTablePatch[0x50] = 0x5A;
    p.probeTablePatch[padding] = 0x77;
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, 0x5Au);

  const std::vector<std::uint8_t> file = image.File();
  std::string error;
  const auto headers = ParsePe(file, &error);
  ASSERT_TRUE(headers) << error;
  const std::size_t fileEnd = file.size() - *FileOffsetOfRva(*headers, kSyntheticDataRva);
  EXPECT_TRUE(RunImage(image, [&](sim::Platform &p) { p.probeTablePatch[fileEnd - 1] = 0; }).result.returned);
  try {
    RunImage(image, [&](sim::Platform &p) { p.probeTablePatch[fileEnd] = 0; });
    ADD_FAILURE() << "a value past the file's end was patched in";
  } catch (const std::runtime_error &refused) {
    EXPECT_NE(std::string(refused.what()).find("runs past the end of the image file"), std::string::npos)
        << refused.what();
  }
}

TEST(ImageRunnerTest, StopsARunThatGoesWhereThePlatformCannotFollow) {
  const struct {
    const char *name;
    Code code;
    const char *reason;
  } cases[] = {
      {"hlt", {0xF4}, "hlt"},
      {"a 32-bit port write", {0xEF}, "out of 32 bits"},
      {"a 16-bit port write", {0x66, 0xEF}, "out of 16 bits"},
      {"a 16-bit port read",
       {0x66, 0xBA, 0x08, 0x18, 0x66, 0xED, 0xC3},
       "in of 16 bits from port 0x1808"},
      {"a breakpoint", {0xCC}, "int3"},
      {"an undefined instruction", {0x0F, 0x0B}, "ud2"},
      {"popf, which would set the interrupt flag behind the platform", {0x9C, 0x9D, 0xC3}, "popf"},
      {"a store into its own code",
       {0x48, 0x8D, 0x05, 0xF9, 0xFF, 0xFF, 0xFF, 0xC6, 0x00, 0x00, 0xC3},
       "RVA 0x1000 (.text) of the image, which is read-only"},
      {"a jump onto the stack", {0xFF, 0xE4}, "on the stack, which is not code"},
      {"a jump into its own data",
       MovImm64(kRax, kImageLoadBase + kSyntheticDataRva) + Code{0xFF, 0xE0},
       "RVA 0x2000 (.data) of the image, which is not code"},
      {"a jump into device memory", MovImm64(kRax, 0xFE600000) + Code{0xFF, 0xE0},
       "executing at 0xfe600000"},
      {"a wild pointer into the runner's memory",
       MovImm64(kRax, runner::kRamWindowBase + 0x700000) + Code{0x8B, 0x00, 0xC3},
       "read from 0x78700000 in the runner's memory window"},
      // Eight bytes at a time from the firmware memory's last page on.
      {"a walk past the firmware memory",
       MovImm64(kRax, runner::kFirmwareMemoryEnd - 0x1000) +
           Code{0x48, 0x8B, 0x08, 0x48, 0x83, 0xC0, 0x08, 0xEB, 0xF7},  // mov rcx, [rax]; add rax, 8; jmp
       "read from 0x7e000000, past the end of the firmware memory the image was handed"},
      // A page at a time through the MMIO space: each is mapped on its first
      // access, and the emulator would abort the process a few thousand on.
      {"a walk through device memory",
       MovImm64(kRax, 0xC0000000) +
           Code{0x8B, 0x08, 0x48, 0x05, 0x00, 0x10, 0x00, 0x00, 0xEB, 0xF6},  // mov ecx, [rax]; add rax, 4096
       "read from 0xc0400000 (device memory): the run has reached 1024 pages outside the runner's memory "
       "window"},
      {"a boot service other than LocateProtocol",
       {0x48, 0x8B, 0x42, 0x60, 0x48, 0x83, 0xEC, 0x28, 0xFF, 0x50, 0x18, 0x48, 0x83, 0xC4, 0x28,
        0xC3},
       "boot service at offset 0x018 called"},
      {"LocateProtocol called with a misaligned stack",
       {0x48, 0x8B, 0x42, 0x60, 0x48, 0x83, 0xEC, 0x20, 0xFF, 0x90, 0x40, 0x01, 0x00, 0x00, 0x48,
        0x83, 0xC4, 0x20, 0xC3},
       "x64 calling convention does not allow"},
      {"RBX not kept", {0x31, 0xDB, 0xC3}, "returned with RBX changed"},
      {"the direction flag left set", {0xFD, 0xC3}, "direction flag set"},
  };
  for (const auto &c : cases) {
    const Outcome run = RunCode(c.code);
    EXPECT_FALSE(run.result.returned) << c.name;
    EXPECT_NE(run.result.failure.find(c.reason), std::string::npos) << c.name << ": " << run.result.failure;
  }
}

// The platform's processor and address map stop a run where a real machine
// would: a non-canonical address (#GP), one past the physical-address width
// (#PF, where the one-to-one map ends), and a device store into RAM, which
// belongs to someone else. The image on the emulated CPU and the seam of the
// host build are stopped alike; what is allowed stays allowed.
TEST(ImageRunnerTest, TheMachineFaultsWhereARealOneWould) {
  const auto highRam = [](sim::Platform &p) { p.highRamTop = 0x200000000; };
  const auto wide = [](sim::Platform &p) { p.physicalAddressBits = 52; };
  const struct {
    const char *name;
    std::uint64_t address;
    bool store;
    PlatformSetup setup;
    const char *reason;  // empty: the run returns
  } cases[] = {
      {"a store to a non-canonical address", 0x51E951E951E95204, true, {}, "#GP"},
      {"a read of a non-canonical address", 0x0000800000000000, false, {}, "#GP"},
      {"a store past 39 address bits", 0x8000000204, true, {}, "past the processor's 39-bit"},
      {"a read past 39 address bits", 0x8000000204, false, {}, "past the processor's 39-bit"},
      {"a store into low RAM", 0xE204, true, {}, "RAM that the driver does not own"},
      {"a store into RAM above 4 GiB", 0x100000204, true, highRam,
       "RAM that the driver does not own"},
      {"a store into the MMIO space", 0xFE600204, true, {}, ""},
      {"a store above 4 GiB where no RAM is", 0x100000204, true, {}, ""},
      {"a store past 39 bits on a 52-bit processor", 0x8000000204, true, wide, ""},
      {"a read of low RAM", 0xE204, false, {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Code access = c.store ? Code{0xC7, 0x01, 0x07, 0x00, 0x00, 0x00}  // mov dword [rcx], 7
                                : Code{0x8B, 0x01};                         // mov eax, [rcx]
    const Outcome image = RunCode(MovImm64(kRcx, c.address) + access + Code{0xC3}, c.setup);

    std::unique_ptr<sim::Platform> platform = BuildPlatform(c.setup);
    platform->SetAbortHandler([](const std::string &reason) { throw sim::RunAborted{reason}; });
    std::string hostFailure;
    {
      const sim::HostSeamBinding binding(*platform);
      try {
        if (c.store) {
          MmioWrite32(c.address, 7);
        } else {
          MmioRead32(c.address);
        }
      } catch (const sim::RunAborted &aborted) {
        hostFailure = aborted.reason;
      }
    }
    EXPECT_EQ(image.result.failure, hostFailure);
    if (*c.reason == 0) {
      EXPECT_TRUE(image.result.returned) << image.result.failure;
    } else {
      EXPECT_FALSE(image.result.returned);
      EXPECT_NE(image.result.failure.find(c.reason), std::string::npos) << image.result.failure;
      EXPECT_TRUE(DeviceAccesses(image.trace()).empty()) << "nothing reached a device";
    }
  }
}

// CPUID reaches the platform's processor: leaf 0x80000008 gives its address
// widths, leaf 0x80000000 its highest extended leaf; a leaf the platform does
// not model stops the run.
TEST(ImageRunnerTest, CpuidGivesThePlatformsAddressWidths) {
  for (const unsigned bits : {39u, 46u, 52u}) {
    // push rbx; mov eax, 0x80000008; cpuid; pop rbx; ret
    const Outcome run = RunCode({0x53, 0xB8, 0x08, 0x00, 0x00, 0x80, 0x0F, 0xA2, 0x5B, 0xC3},
                                [bits](sim::Platform &p) { p.physicalAddressBits = bits; });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, 0x3000u | bits)
        << "48 linear, " << bits << " physical address bits";
    ASSERT_EQ(run.trace().Entries().size(), 1u);
    EXPECT_EQ(run.trace().Entries()[0].op, sim::Op::Cpuid);
    EXPECT_EQ(run.trace().Entries()[0].address, 0x80000008u);
  }
  // A hypervisor's cap: leaf 0x80000000 gives the highest extended leaf, and a
  // leaf above it answers what it is given to answer.
  const auto capped = [](sim::Platform &p) {
    p.maxExtendedLeaf = 0x80000004;
    p.unansweredLeafEax = 0x0D;
  };
  for (const std::uint32_t leaf : {0x80000000u, 0x80000008u}) {
    // push rbx; mov eax, leaf; cpuid; pop rbx; ret
    const Outcome run = RunCode({0x53, 0xB8, static_cast<std::uint8_t>(leaf), 0x00, 0x00, 0x80,
                                 0x0F, 0xA2, 0x5B, 0xC3},
                                capped);
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, leaf == 0x80000000u ? 0x80000004u : 0x0Du);
  }
  const Outcome other = RunCode({0x53, 0x31, 0xC0, 0x0F, 0xA2, 0x5B, 0xC3});  // leaf 0
  EXPECT_FALSE(other.result.returned);
  EXPECT_NE(other.result.failure.find("CPUID leaf 0x0"), std::string::npos) << other.result.failure;
}

// A configuration table that claims 2^40 entries and holds no HOB list: the
// driver's search for the list reads on past the firmware memory it was
// handed, and the run stops where it leaves it, as a failure that says so.
// (The host build has no end to its memory to stop at: the image alone.)
TEST(ImageRunnerTest, TheDriverStopsWhereItWalksPastTheFirmwareMemory) {
  const std::unique_ptr<Target> image = MakeTarget(TargetKind::Image);
  const InvariantsWaived waived({runner::Invariant::Returned});  // the stop is the point
  const Outcome run = RunOn(*image, [](sim::Platform &p) {
    p.firmware.numberOfTableEntries = std::uint64_t{1} << 40;
    std::erase_if(p.firmware.configurationTable,
                  [](const sim::ConfigurationEntry &e) { return e.table == sim::VendorTable::HobList; });
  });
  EXPECT_FALSE(run.result.returned);
  EXPECT_NE(run.result.failure.find("read from 0x7e0000"), std::string::npos) << run.result.failure;
  EXPECT_NE(run.result.failure.find(", past the end of the firmware memory the image was handed"),
            std::string::npos)
      << run.result.failure;
  EXPECT_TRUE(DeviceAccesses(run.trace()).empty()) << "the walk reached no device";
}

TEST(ImageRunnerTest, AnUnexpectedServiceIsTracedAsOnTheHost) {
  const Outcome run = RunCode(
      {0x48, 0x8B, 0x42, 0x60, 0x48, 0x83, 0xEC, 0x28, 0xFF, 0x50, 0x18, 0x48, 0x83, 0xC4, 0x28, 0xC3});
  ASSERT_EQ(run.trace().Entries().size(), 1u);
  EXPECT_EQ(run.trace().Entries()[0], (sim::Access{sim::Op::Service, 8, 0x18, EFI_UNSUPPORTED, sim::kMicrosecond}));
}

TEST(ImageRunnerTest, BudgetsEndRunsThatWouldNotEnd) {
  ImageTargetOptions tight;
  tight.instructionBudget = 10'000;
  const Outcome spin = RunCode({0xEB, 0xFE}, {}, tight);  // jmp $
  EXPECT_FALSE(spin.result.returned);
  EXPECT_NE(spin.result.failure.find("instruction budget of 10000 spent"), std::string::npos)
      << spin.result.failure;

  // A poll of a register that never ends: the platform's time budget stops it
  // before the access that would overspend, as on the host build.
  const Outcome poll = RunCode(MovImm64(kRcx, kVendorIdOfController1) + Code{0x8B, 0x01, 0xEB, 0xFC},
                              [](sim::Platform &platform) { platform.budget = 100 * sim::kMicrosecond; });
  EXPECT_FALSE(poll.result.returned);
  EXPECT_NE(poll.result.failure.find("simulated time budget"), std::string::npos) << poll.result.failure;
  EXPECT_EQ(poll.trace().Entries().size(), 400u);
}

TEST(X64InstructionsTest, RecognisesWhatThePlatformOwnsThroughPrefixes) {
  const struct {
    Code bytes;
    X64Special special;
  } cases[] = {
      {{0x0F, 0x31}, X64Special::Rdtsc},
      {{0x9C}, X64Special::Pushfq},
      {{0x48, 0x9C}, X64Special::Pushfq},
      {{0x66, 0x9C}, X64Special::Unmodelled},
      {{0xF3, 0x90}, X64Special::Pause},
      {{0x90}, X64Special::None},
      {{0xF3, 0x41, 0x90}, X64Special::None},  // an exchange with r8, not PAUSE
      {{0xFA}, X64Special::Cli},
      {{0xFB}, X64Special::Sti},
      {{0x0F, 0x01, 0xF9}, X64Special::Unmodelled},  // rdtscp
      {{0x0F, 0xB7, 0x01}, X64Special::None},
      {{0xED}, X64Special::None},  // in: handed over by the emulator itself
      {{0x0F, 0xA2}, X64Special::Cpuid},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ClassifyX64(c.bytes.data(), c.bytes.size()).special, c.special)
        << "first byte 0x" << std::hex << int(c.bytes[0]) << ", " << c.bytes.size() << " bytes";
  }
}

}  // namespace
