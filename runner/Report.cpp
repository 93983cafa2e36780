// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/Report.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "HardwareAccess.h"
#include "i2c/I2cWriteRead.h"
#include "runner/PlatformRules.h"
#include "runner/Text.h"
#include "runner/Waveform.h"
#include "sim/Firmware.h"
#include "sim/I2cBoard.h"
#include "sim/I2cController.h"
#include "sim/MirrorArea.h"
#include "sim/PmTimer.h"
#include "sim/Presets.h"

namespace runner {
namespace {

// The span above a window base in which an access counts as a controller register access.
constexpr std::uint64_t kRegisterWindowSize = 0x1000;

// Configuration-space offsets of the registers the report names. PMCSR sits at 0x84, where the
// functions this report reads keep it.
constexpr unsigned kVendorId = 0x00, kDeviceId = 0x02, kCommand = 0x04, kBar0Low = 0x10,
                   kBar0High = 0x14, kPmcsr = 0x84;

// Only memory loads and stores can reach ECAM, the mirrors or a register window; port, CPUID, TSC
// and service accesses never do.
bool IsMemory(const sim::Access &a) { return a.op == sim::Op::Read || a.op == sim::Op::Write; }
bool IsRead(const sim::Access &a, unsigned width) { return a.op == sim::Op::Read && a.width == width; }

// A configuration-space access by the function and register it reached,
// through ECAM or through a controller's mirror.
struct ConfigAccess {
  // A mirror access has no bus of its own. Its device and function are copied from the controller
  // place it mirrors, so bus stays 0.
  bool mirror = false;
  unsigned bus = 0, device = 0, function = 0;
  int controller = -1;  // the I2C controller index, when it is one
  unsigned reg = 0;

  // Two ECAM accesses are the same function when bus, device and function match. Two mirror
  // accesses must also come through the same controller's slot. An ECAM access never matches a
  // mirror access.
  bool SameFunction(const ConfigAccess &other) const {
    return mirror == other.mirror && bus == other.bus && device == other.device &&
           function == other.function && (!mirror || controller == other.controller);
  }
};

// The board's values, where the accesses of the report's run landed: set by
// each of the report's entry points for the run it describes.
const sim::PlatformValues *board = nullptr;

// Sets `board` for as long as it lives and restores the previous value after. Nested entry points,
// such as Narrate calling Phases, leave the pointer as the outer one set it.
class DescribedBoard {
 public:
  explicit DescribedBoard(const sim::Platform &platform) : previous_(board) {
    board = &platform.Values();
  }
  ~DescribedBoard() { board = previous_; }
  DescribedBoard(const DescribedBoard &) = delete;
  DescribedBoard &operator=(const DescribedBoard &) = delete;

 private:
  const sim::PlatformValues *previous_;
};

// Decodes a memory access as configuration space by the board's ECAM and mirror placement. Every
// caller must run under a DescribedBoard, since `board` is dereferenced without a check.
std::optional<ConfigAccess> AsConfig(const sim::Access &a) {
  if (!IsMemory(a)) return std::nullopt;
  ConfigAccess c;
  if (sim::InEcam(*board, a.address)) {
    const std::uint64_t offset = a.address - board->ecamBase;
    // ECAM offset layout is bus in bits 27:20, device in 19:15, function in 14:12 and register in
    // 11:0. Offset 0xA8084 decodes to bus 0, device 21, function 0, register 0x084.
    c.bus = (offset >> 20) & 0xFF;
    c.device = (offset >> 15) & 0x1F;
    c.function = (offset >> 12) & 0x7;
    c.reg = offset & 0xFFF;
    // Only bus 0 functions are matched against the controller places. If two places matched, the
    // last index would win.
    for (int index = 0; index < 8 && c.bus == 0; ++index) {
      if (sim::kControllerPlaces[index].device == c.device &&
          sim::kControllerPlaces[index].function == c.function) {
        c.controller = index;
      }
    }
    return c;
  }
  const std::uint64_t mirrors = board->mirrorAreaBase;
  // Only the upper half of each mirror slot is treated as a configuration mirror; the lower half
  // is left undecoded here. The slot index is the controller number.
  if (sim::InMirrorArea(*board, a.address) &&
      (a.address - mirrors) % sim::kMirrorSlotSize >= sim::kMirrorSlotSize / 2) {
    c.mirror = true;
    c.controller = static_cast<int>((a.address - mirrors) / sim::kMirrorSlotSize);
    c.device = sim::kControllerPlaces[c.controller].device;
    c.function = sim::kControllerPlaces[c.controller].function;
    // The register comes from the address's low 12 bits, not from the offset within the slot's
    // half.
    c.reg = a.address & 0xFFF;
    return c;
  }
  return std::nullopt;
}

// ECAM functions print as bus:device.function in hex, for example "00:15.0". Mirror functions
// print by controller number.
std::string FunctionName(const ConfigAccess &c) {
  if (c.mirror) return Format("mirror %d", c.controller);
  return Format("%02x:%02x.%u", c.bus, c.device, c.function);
}

std::string ConfigRegisterName(unsigned reg, unsigned width) {
  switch (reg) {
    case kVendorId: return "Vendor ID";
    case kDeviceId: return "Device ID";
    case kCommand: return "Command";
    case kBar0Low: return "BAR0[31:0]";
    case kBar0High: return "BAR0[63:32]";
    // A one-byte read at 0x84 reads only the low byte, which holds the power state bits.
    case kPmcsr: return width == 1 ? "PMCSR[7:0]" : "PMCSR";
    default: return Format("register 0x%03x", reg);
  }
}

std::string I2cRegisterName(std::uint64_t offset) {
  switch (offset) {
    case 0x00: return "IC_CON";
    case 0x04: return "IC_TAR";
    case 0x10: return "IC_DATA_CMD";
    case 0x1C: return "IC_FS_SCL_HCNT";
    case 0x20: return "IC_FS_SCL_LCNT";
    case 0x2C: return "IC_INTR_STAT";
    case 0x30: return "IC_INTR_MASK";
    case 0x34: return "IC_RAW_INTR_STAT";
    case 0x40: return "IC_CLR_INTR";
    case 0x54: return "IC_CLR_TX_ABRT";
    case 0x6C: return "IC_ENABLE";
    case 0x70: return "IC_STATUS";
    case 0x74: return "IC_TXFLR";
    case 0x78: return "IC_RXFLR";
    case 0x7C: return "IC_SDA_HOLD";
    case 0x80: return "IC_TX_ABRT_SOURCE";
    case 0x9C: return "IC_ENABLE_STATUS";
    case sim::dw::RESETS: return "ResetControl";
    default: return Format("register 0x%03llx", static_cast<unsigned long long>(offset));
  }
}

// The value a read of `width` bytes returns when no function answers. Width 2 gives 0xFFFF; widths
// of 8 and up give all 64 bits, avoiding a shift by 64.
std::uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1; }

// The power state is the low two bits of PMCSR, so 0x0B reads as D3hot.
std::string PowerState(std::uint64_t pmcsr) {
  static const char *const names[] = {"D0", "D1", "D2", "D3hot"};
  return names[pmcsr & 3];
}

// With shown 4, the bytes 1e 00 00 01 05 give "1e 00 00 01 ...".
std::string ByteList(const std::vector<std::uint8_t> &bytes, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
    text += Format(i ? " %02x" : "%02x", bytes[i]);
  }
  if (bytes.size() > shown) text += " ...";
  return text;
}

// The window a memory BAR0 names: only a 64-bit BAR (bits 2:1 = 2) takes
// BAR1 as its upper half.
bool SixtyFourBitBar(std::uint64_t barLow) { return (barLow & 0x6) == 0x4; }
std::uint64_t WindowBase(std::uint64_t barLow, std::uint64_t barHigh) {
  // BAR0 0xFE000004 with BAR1 0x1 is 64-bit and gives 0x1FE000000. BAR0 0xFE000000 ignores BAR1
  // and gives 0xFE000000. The low 12 bits, type bits included, are always cleared.
  return ((SixtyFourBitBar(barLow) ? barHigh : 0) << 32) + (barLow & 0xFFFFF000);
}

// The register offset that access `i` of a probe entry reached, when it went
// through the window the entry formed from its function's BAR0: classified by
// what the driver did, not by where the window lies, which may be over ECAM
// or the mirrors. There a store is still a register access, and so is a
// 32-bit read; only the driver's 8- and 16-bit reads of the function's
// Command and PMCSR after BAR0 are configuration reads.
std::optional<std::uint64_t> RegisterOffset(const Phase &entry, std::size_t i, const sim::Access &a) {
  // Only accesses after the BAR0 high read that formed the window count. Unsigned subtraction also
  // rejects addresses below the window base.
  if (!entry.window || i < entry.windowFrom || !IsMemory(a) || a.address - *entry.window >= kRegisterWindowSize) {
    return std::nullopt;
  }
  // A narrow read that also decodes as configuration space goes to configuration; stores and dword
  // reads stay register accesses.
  if (a.op == sim::Op::Read && a.width != 4 && AsConfig(a)) return std::nullopt;
  return a.address - *entry.window;
}

// Precedence runs register window first, then configuration space, then plain memory
// (unannotated), then the PM timer port, the report port and boot services.
std::string Annotation(const sim::Access &a, std::optional<std::uint64_t> registerOffset) {
  if (registerOffset) return "I2C " + I2cRegisterName(*registerOffset);
  if (const auto c = AsConfig(a)) return FunctionName(*c) + " " + ConfigRegisterName(c->reg, a.width);
  if (IsMemory(a)) return "";
  if (a.op == sim::Op::PortRead && a.address == board->pmTimerPort) return "PM_TMR";
  if (sim::IsReportPortAccess(a)) {
    // Report-port bytes in the printable ASCII range show as characters; others show in hex. Reads
    // of the port are only named.
    const char c = static_cast<char>(a.value);
    if (a.op == sim::Op::PortWrite && c >= ' ' && c <= '~') return Format("report '%c'", c);
    return a.op == sim::Op::PortWrite
               ? Format("report 0x%02llx", static_cast<unsigned long long>(a.value))
               : std::string("report port");
  }
  if (a.op == sim::Op::Service) {
    return a.address == sim::SlotOffset(sim::kLocateProtocolSlot) ? "LocateProtocol" : "boot service";
  }
  return "";
}

// True for any settings-block store whose bytes overlap the flag byte. A four-byte store starting
// two bytes before the flag covers it.
bool IsFlagWrite(const MemoryWrite &w) {
  return w.region == MemoryWrite::Region::SettingsBlock && w.offset <= sim::kHidDeviceFlagOffset &&
         sim::kHidDeviceFlagOffset < w.offset + w.width;
}

// What the image keeps at an RVA, by the linker map's names: a module
// variable, or a byte of a probe entry.
struct ImageData {
  // ImageDataAt returns an empty container when no variable or probe entry covers the RVA.
  // DescribeImageStores then names the raw RVA.
  std::string container;               // "HubSeries", "ProbeTable[0].Descriptor"; empty if unknown
  std::optional<std::uint64_t> index;  // the byte, in an array

  std::string Name() const {
    return index ? Format("%s[%llu]", container.c_str(), static_cast<unsigned long long>(*index))
                 : container;
  }
};

// Probe table bytes are split by entry index and by field offset. Bytes at or past Descriptor are
// indexed within it; earlier bytes name only the entry. Any other RVA is matched against the
// linker map's module variables in order.
ImageData ImageDataAt(const RunResult &result, std::uint64_t rva) {
  const std::uint64_t entrySize = sizeof(ProbeEntry);
  if (rva >= result.probeTableRva &&
      rva - result.probeTableRva < result.probeTableBefore.size() * entrySize) {
    const std::uint64_t entry = (rva - result.probeTableRva) / entrySize;
    const std::uint64_t field = (rva - result.probeTableRva) % entrySize;
    const std::uint64_t descriptor = __builtin_offsetof(ProbeEntry, Descriptor);
    if (field >= descriptor) {
      return {Format("ProbeTable[%llu].Descriptor", static_cast<unsigned long long>(entry)),
              field - descriptor};
    }
    return {Format("ProbeTable[%llu]", static_cast<unsigned long long>(entry)), std::nullopt};
  }
  for (const RunResult::ModuleVariable &variable : result.moduleVariables) {
    if (rva >= variable.rva && rva - variable.rva < variable.size)
      return {variable.name, std::nullopt};
  }
  return {};
}

// The image's data that stores reached, by name, bytes of one array as a
// range: "HubSeries, ProbeTable[0].Descriptor[0-29], SystemTable".
std::string DescribeImageStores(const RunResult &result, const std::set<std::uint64_t> &rvas) {
  // `previous` drops a repeated name, so a scalar variable stored at several bytes appears once.
  // The set's ordering makes those bytes adjacent.
  std::string text, previous;
  for (auto it = rvas.begin(); it != rvas.end();) {
    const std::uint64_t first = *it;
    const ImageData data = ImageDataAt(result, first);
    std::uint64_t last = first;
    // Consecutive RVAs merge into one range only while they stay in the same indexed container.
    // Descriptor bytes 0 through 29 of entry 0 become "ProbeTable[0].Descriptor[0-29]"; scalar
    // variables never merge.
    while (++it != rvas.end() && *it == last + 1 && data.index &&
           ImageDataAt(result, *it).container == data.container) {
      last = *it;
    }
    std::string name;
    if (data.container.empty()) {
      name = Format("RVA 0x%llx", static_cast<unsigned long long>(first));
    } else if (last == first) {
      name = data.Name();
    } else {
      name = Format("%s[%llu-%llu]", data.container.c_str(),
                    static_cast<unsigned long long>(*data.index),
                    static_cast<unsigned long long>(*data.index + last - first));
    }
    // A variable stored to at several of its bytes is named once.
    if (name == previous) continue;
    text += (text.empty() ? "" : ", ") + name;
    previous = name;
  }
  return text;
}

// --- What each phase did. ---

// `cut`: the trace was cut before the phase's end, so its last reading is
// where the trace stops, not where the timer did.
std::vector<std::string> DescribeStartUp(const std::vector<sim::Access> &t, std::size_t first,
                                         std::size_t end, bool cut, const RunResult &result) {
  // An empty start-up means the first access was already the boot service call. The image's PM
  // timer port decides which reason is given.
  if (first == end) {
    if (!PmTimerPortUsable(result.platformValues)) {
      return {Format("calibration window skipped: the image's PM timer port 0x%X is not dword-aligned",
                     result.platformValues.pmTimerPort)};
    }
    return {"calibration window skipped: the probe began without reading the PM timer"};
  }
  std::size_t timerReads = 0, tscReads = 0, pauses = 0, others = 0;
  std::uint32_t firstTimer = 0, lastTimer = 0;
  std::optional<sim::Picoseconds> firstTime;
  sim::Picoseconds lastTime = 0;
  std::optional<bool> ifFound;
  std::string interrupts;
  for (std::size_t i = first; i < end; ++i) {
    const sim::Access &a = t[i];
    // Report-port output is excluded from the counts and from the elapsed time, so the window's
    // time spans only its real accesses.
    if (sim::IsReportPortAccess(a)) continue;
    if (!firstTime) firstTime = a.time;
    lastTime = a.time;
    switch (a.op) {
      case sim::Op::PortRead:
        if (a.address != board->pmTimerPort) {
          ++others;
          break;
        }
        if (timerReads++ == 0) firstTimer = static_cast<std::uint32_t>(a.value);
        lastTimer = static_cast<std::uint32_t>(a.value);
        break;
      case sim::Op::Tsc: ++tscReads; break;
      case sim::Op::Pause: ++pauses; break;
      case sim::Op::Flags:
        // Only the first flags read counts. Bit 9 is the interrupt enable flag, showing whether
        // the probe found interrupts enabled.
        if (!ifFound) ifFound = (a.value >> 9) & 1;
        break;
      case sim::Op::Cli: interrupts += interrupts.empty() ? "masked" : ", masked"; break;
      case sim::Op::Sti: interrupts += interrupts.empty() ? "unmasked" : ", unmasked"; break;
      default: ++others; break;
    }
  }
  std::vector<std::string> lines;
  if (timerReads > 0) {
    const std::uint32_t ticks = sim::PmTicksBetween(firstTimer, lastTimer);
    const std::string time = Duration(lastTime - *firstTime);
    // Three cases follow. A window of 364 or more ticks is reported as waited; a shorter one in a
    // cut trace is reported as cut. Otherwise the timer stalled, and the trailing identical
    // readings are counted.
    if (ticks >= 364) {
      lines.push_back(Format("calibration window: %u PM-timer ticks waited in %s (%zu readings, "
                             "0x%06x -> 0x%06x), %zu pauses, %zu TSC reads",
                             ticks, time.c_str(), timerReads, firstTimer & 0xFFFFFF,
                             lastTimer & 0xFFFFFF, pauses, tscReads));
    } else if (cut) {
      lines.push_back(Format("calibration window: %u PM-timer ticks in %s (%zu readings, "
                             "0x%06x -> 0x%06x) when the trace was cut",
                             ticks, time.c_str(), timerReads, firstTimer & 0xFFFFFF,
                             lastTimer & 0xFFFFFF));
    } else {
      // The window ended on its stall bound: say where the timer stopped.
      std::size_t unchanged = 0;
      // Counts backwards the PM timer readings that equal the last value. The count includes the
      // reading where that value first appeared, hence the minus one below. Readings 0x100, 0x105,
      // 0x105, 0x105 give three, reported as two unchanged.
      for (std::size_t i = end; i-- > first;) {
        if (t[i].op != sim::Op::PortRead || t[i].address != board->pmTimerPort) continue;
        if (static_cast<std::uint32_t>(t[i].value) != lastTimer) break;
        ++unchanged;
      }
      lines.push_back(Format("calibration window: the PM timer stopped at 0x%08x after %u ticks, "
                             "ended after %zu unchanged readings in %s (%zu readings)",
                             lastTimer, ticks, unchanged - 1, time.c_str(), timerReads));
    }
  } else if (tscReads + pauses > 0) {
    lines.push_back(Format("%zu TSC reads, %zu pauses", tscReads, pauses));
  } else {
    lines.push_back("calibration window skipped: the probe began without reading the PM timer");
  }
  // The found state comes first, then each cli and sti in order, for example "interrupts found
  // enabled, then masked, unmasked".
  if (ifFound || !interrupts.empty()) {
    lines.push_back("interrupts " +
                    (ifFound ? std::string(*ifFound ? "found enabled" : "found masked") : "") +
                    (ifFound && !interrupts.empty() ? ", then " : "") + interrupts);
  }
  if (others > 0) lines.push_back(Format("%zu other accesses", others));
  return lines;
}

// The service access's address is the slot offset called, and its value is the returned status.
std::string DescribeService(const sim::Access &a) {
  const bool locate = a.address == sim::SlotOffset(sim::kLocateProtocolSlot);
  return (locate ? std::string("LocateProtocol(settings protocol)")
                 : Format("boot service at offset 0x%03llx", static_cast<unsigned long long>(a.address))) +
         " -> " + sim::StatusName(a.value);
}

// Writes of the preparation or restore to one function, as their effects.
std::vector<std::string> DescribeConfiguration(const std::vector<sim::Access> &t, std::size_t first,
                                               std::size_t end, bool restore) {
  std::optional<ConfigAccess> function;
  std::string found, effects;
  std::optional<std::uint64_t> barLow;
  std::uint64_t foundBarLow = 0;
  std::set<unsigned> readRegisters;
  // A function that is not there reads all ones, which is no power state.
  bool allOnes = true;
  std::size_t others = 0;
  // Appends to a comma-separated list, leaving out the separator before the first item.
  const auto add = [](std::string &list, const std::string &item) {
    list += list.empty() ? item : ", " + item;
  };
  for (std::size_t i = first; i < end; ++i) {
    const sim::Access &a = t[i];
    const auto c = AsConfig(a);
    if (!c) {
      if (!sim::IsReportPortAccess(a)) ++others;
      continue;
    }
    if (!function) function = c;
    if (a.op == sim::Op::Read) {
      // What the preparation saves: the registers read before its first
      // write, each once, BAR0 as one address.
      if (!effects.empty() || restore || !readRegisters.insert(c->reg & ~3u).second) continue;
      // One answering register is enough to clear this; the "no function answers" verdict needs
      // every saved read to be all ones.
      allOnes &= a.value == AllOnes(a.width);
      if (c->reg == kBar0Low) {
        foundBarLow = a.value;
      } else if (c->reg == kBar0High) {
        // The high half is printed together with the low half read just before it, as one 64-bit
        // address.
        add(found, Format("BAR0 0x%llx", static_cast<unsigned long long>((a.value << 32) | foundBarLow)));
      } else {
        add(found, ConfigRegisterName(c->reg, a.width) +
                       Format(" 0x%0*llx", a.width * 2, static_cast<unsigned long long>(a.value)));
      }
      continue;
    }
    switch (c->reg) {
      case kPmcsr:
        if (!restore) {
          // In the preparation, a PMCSR write is shown as the power state it requests. In the
          // restore it is shown as the raw value written back.
          add(effects, PowerState(a.value));
        } else {
          add(effects, Format("PMCSR 0x%02llx (%s)", static_cast<unsigned long long>(a.value),
                              a.value == AllOnes(a.width) ? "all ones, as it was read"
                                                          : PowerState(a.value).c_str()));
        }
        break;
      case kCommand:
        // Command bit 1 is memory space enable. The preparation reports whether decoding was
        // turned on; the restore shows the whole value.
        add(effects, restore ? Format("Command 0x%04llx", static_cast<unsigned long long>(a.value))
                             : std::string((a.value & 2) ? "memory decoding on" : "memory decoding off"));
        break;
      case kBar0Low: barLow = a.value; break;
      case kBar0High: {
        // A BAR0 low write is held until the high write arrives, and then both are shown as one
        // address. A pair of zero writes shows as "BAR0 cleared".
        const std::uint64_t bar = (a.value << 32) | (barLow ? *barLow : 0);
        add(effects, bar == 0 ? std::string("BAR0 cleared")
                              : Format("BAR0 0x%llx", static_cast<unsigned long long>(bar)));
        barLow.reset();
        break;
      }
      default:
        add(effects, ConfigRegisterName(c->reg, a.width) +
                         Format(" 0x%llx", static_cast<unsigned long long>(a.value)));
        break;
    }
  }
  // A low-half write with no high write after it is still reported, on its own.
  if (barLow) add(effects, Format("BAR0[31:0] 0x%08llx", static_cast<unsigned long long>(*barLow)));
  std::vector<std::string> lines;
  // Names the first configured function, with its controller number when it is one of the
  // controller places.
  std::string who = function ? (function->controller >= 0 ? Format("controller %d (%s)", function->controller,
                                                                    FunctionName(*function).c_str())
                                                           : FunctionName(*function))
                             : "no configuration access";
  if (restore) {
    lines.push_back(who + ": " + (effects.empty() ? "nothing" : effects) + " written back");
  } else {
    // The found list is followed by the no-function verdict only when something was read and every
    // read was all ones.
    lines.push_back(who + (found.empty() ? "" : ", found " + found) +
                    (!found.empty() && allOnes ? ": all ones, no function answers" : ""));
    if (!effects.empty()) lines.push_back(effects);
  }
  if (others > 0) lines.push_back(Format("%zu other accesses", others));
  return lines;
}

// One probe entry: how its controller was reached, what the transfer did,
// and what that means; and, when the entry failed, why in a few words.
struct EntryStory {
  std::vector<std::string> lines;
  std::string failure;
};

// The first loop gathers what the entry read and wrote, by configuration register and by I2C
// register offset. The chain after it classifies the outcome in fixed priority, from refused
// window to unresponsive block, abort, descriptor, cut trace, enable time-out and short transfer.
// The first condition that holds gives the entry's failure text.
EntryStory DescribeEntry(const sim::Platform &platform, const RunResult &result, const Phase &entry) {
  const std::vector<sim::Access> &t = platform.trace().Entries();
  const std::size_t first = entry.first, end = entry.end;
  int controller = -1;
  std::optional<std::uint64_t> mirror, mirrorDeviceId, hubDeviceId, vendorId, barLow, barHigh,
      command, pmcsr;
  std::optional<ConfigAccess> reachedAt;
  std::optional<std::uint64_t> target, firstTsc, lastTsc;
  std::vector<std::uint8_t> sent, received;
  // `stores` counts every memory store in the entry, in the window or not. Zero stores after a
  // BAR0 read marks an entry that refused its window.
  std::size_t readCommands = 0, conReads = 0, registerWrites = 0, others = 0, tscReads = 0, stores = 0;
  // IC_ENABLE_STATUS reads after the write that disables the controller.
  std::size_t disableWaitReads = 0;
  std::uint64_t lastEnableStatus = 0;
  bool aborted = false, outOfReset = false, backInReset = false, enabled = false,
       confirmedEnabled = false, disabling = false;
  std::uint64_t lastCon = 0;
  std::optional<std::uint64_t> addressBits, maxExtendedLeaf;
  for (std::size_t i = first; i < end; ++i) {
    const sim::Access &a = t[i];
    if (sim::IsReportPortAccess(a)) continue;
    if (a.op == sim::Op::Tsc) {
      ++tscReads;
      if (!firstTsc) firstTsc = a.value;
      lastTsc = a.value;
      continue;
    }
    if (a.op == sim::Op::Cpuid) {
      // The max extended leaf query is kept apart from the address-size query; only the low byte
      // of the latter is kept, as the physical address width.
      if (a.address == sim::kCpuidMaxExtendedLeaf) {
        maxExtendedLeaf = a.value;
      } else {
        addressBits = a.value & 0xFF;
      }
      continue;
    }
    if (a.op == sim::Op::Write) ++stores;
    const std::optional<std::uint64_t> offset = RegisterOffset(entry, i, a);
    // An access through the entry's window is never taken as configuration space, even when the
    // window lies over ECAM or a mirror.
    if (const auto c = offset ? std::nullopt : AsConfig(a)) {
      if (c->controller >= 0 && controller < 0) controller = c->controller;
      // A mirror Device ID read before any Vendor ID read is the one that resolved the controller.
      // Later mirror reads fall through to the other cases.
      if (c->mirror && c->reg == kDeviceId && a.op == sim::Op::Read && !reachedAt) {
        mirror = a.address - kDeviceId;
        mirrorDeviceId = a.value;
      } else if (!c->mirror && c->device == sim::kHubDevice && c->reg == kDeviceId) {
        hubDeviceId = a.value;
      } else if (c->reg == kVendorId && a.op == sim::Op::Read) {
        vendorId = a.value;
        reachedAt = c;
      } else if (c->reg == kBar0Low && a.op == sim::Op::Read) {
        barLow = a.value;
      } else if (c->reg == kBar0High && a.op == sim::Op::Read) {
        barHigh = a.value;
      } else if (c->reg == kCommand && IsRead(a, 2) && barHigh) {
        command = a.value;
      } else if (c->reg == kPmcsr && IsRead(a, 1) && barHigh) {
        pmcsr = a.value;
      } else {
        ++others;
      }
      continue;
    }
    if (!offset) {
      ++others;
      continue;
    }
    if (a.op == sim::Op::Write) ++registerWrites;
    switch (*offset) {
      case sim::dw::RESETS:
        // Writing zero to ResetControl puts the block back into reset; any other value takes it
        // out.
        if (a.op == sim::Op::Write) (a.value == 0 ? backInReset : outOfReset) = true;
        break;
      case sim::dw::IC_CON:
        if (a.op == sim::Op::Read) {
          ++conReads;
          lastCon = a.value;
        }
        break;
      case sim::dw::IC_TAR:
        if (a.op == sim::Op::Write) target = a.value;
        break;
      case sim::dw::IC_ENABLE:
        if (a.op == sim::Op::Write && (a.value & 1)) enabled = true;
        // A clearing write after an enable starts the disable wait and restarts its count. Only
        // status reads after the last disable count toward it.
        if (a.op == sim::Op::Write && !(a.value & 1) && enabled) {
          disabling = true;
          disableWaitReads = 0;
        }
        break;
      case sim::dw::IC_ENABLE_STATUS:
        if (a.op != sim::Op::Read) break;
        // Before the disable, a status read with bit 0 set confirms the enable. After it, the
        // reads only count toward the disable wait.
        if (disabling) {
          ++disableWaitReads;
          lastEnableStatus = a.value;
        } else if (a.value & 1) {
          confirmedEnabled = true;
        }
        break;
      case sim::dw::IC_DATA_CMD:
        if (a.op == sim::Op::Write && (a.value & sim::dw::CMD_READ)) {
          ++readCommands;
        } else if (a.op == sim::Op::Write) {
          sent.push_back(static_cast<std::uint8_t>(a.value));
        } else {
          received.push_back(static_cast<std::uint8_t>(a.value));
        }
        break;
      case sim::dw::IC_RAW_INTR_STAT:
        if (a.op == sim::Op::Read && (a.value & sim::dw::TX_ABRT)) aborted = true;
        break;
      default: break;
    }
  }

  EntryStory story;
  std::vector<std::string> &lines = story.lines;
  std::string reach = controller >= 0 ? Format("controller %d", controller) : std::string("no controller");
  if (mirror) {
    reach += Format(", mirror 0x%llx shows Device ID 0x%04llx", static_cast<unsigned long long>(*mirror),
                    static_cast<unsigned long long>(*mirrorDeviceId));
  }
  if (hubDeviceId) reach += Format(", hub Device ID 0x%04llx", static_cast<unsigned long long>(*hubDeviceId));
  if (reachedAt) {
    reach += reachedAt->mirror ? ", reached through its mirror" : ", reached through ECAM " + FunctionName(*reachedAt);
  }
  lines.push_back(reach);
  // A Vendor ID of 0xFFFF ends the entry's story at once, before any window or transfer detail.
  if (vendorId && *vendorId == 0xFFFF) {
    lines.push_back("Vendor ID 0xffff: no function answers");
    story.failure = "no function answers at the controller, its Vendor ID reads 0xffff";
    return story;
  }
  std::string found;
  if (vendorId) found = Format("Vendor ID 0x%04llx", static_cast<unsigned long long>(*vendorId));
  std::optional<std::uint64_t> registers;
  if (barLow && barHigh) {
    registers = WindowBase(*barLow, *barHigh);
    // The "32-bit BAR" note appears only for a memory BAR whose type bits are not 64-bit; an I/O
    // BAR (bit 0 set) gets no note.
    found += Format("%sregisters at 0x%llx%s", found.empty() ? "" : ", ",
                    static_cast<unsigned long long>(*registers),
                    SixtyFourBitBar(*barLow) || (*barLow & 1) ? "" : " (a 32-bit BAR)");
  }
  // When the extended leaves stop below the address-size leaf, the report states that the minimum
  // width was assumed, rather than quoting a CPUID value.
  if (maxExtendedLeaf && *maxExtendedLeaf < sim::kCpuidAddressSizes) {
    found += Format(" (the processor's extended CPUID leaves end at 0x%llx: %u address bits "
                    "assumed)",
                    static_cast<unsigned long long>(*maxExtendedLeaf),
                    unsigned{MinimumPhysicalAddressBits});
  } else if (addressBits) {
    found += Format(" (the processor reaches %llu address bits)",
                    static_cast<unsigned long long>(*addressBits));
  }
  if (!found.empty()) lines.push_back(found);
  if (barLow && barHigh && stores == 0) {
    // A BAR0 that names a window, in a function that does not decode it, or
    // one where a store would reach something other than the controller: the
    // platform's configuration space, the driver's own image, or for another
    // controller the prepared one's registers.
    std::string why = "BAR0 names no register window the processor can reach";
    // Only a memory BAR with a nonzero base names a window. Otherwise the default reason stands.
    const bool named = (*barLow & 1) == 0 && *registers != 0;
    if (named && command && (*command & 0x2) == 0) {
      why = Format("the function does not decode memory (Command 0x%04llx)",
                   static_cast<unsigned long long>(*command));
    } else if (named && pmcsr && (*pmcsr & 3) != 0) {
      why = "the function is in " + PowerState(*pmcsr) + ", where it decodes no memory";
    } else if (const PlatformClash clash =
                   named ? ClashWithPlatform(*board, platform, *registers) : PlatformClash::None;
               clash != PlatformClash::None) {
      why = clash == PlatformClash::Ecam
                ? "BAR0 names a window over ECAM, where stores would reach configuration space"
            : clash == PlatformClash::MirrorArea ? "BAR0 names a window over the configuration mirrors"
                                                 : "BAR0 names a window over the driver's own image";
    } else if (named && controller != static_cast<int>(sim::kHidDeviceController) &&
               *registers == result.platformValues.probeBarAddress) {
      why = "BAR0 names the window the driver gave controller 1 for the probe";
    }
    lines.push_back("-> " + why + ": nothing written through it");
    story.failure = why;
    return story;
  }

  std::string transfer;
  if (outOfReset) transfer = "out of reset";
  if (target) {
    transfer += Format("%stransfer to target 0x%02llx: sent %s, %zu read commands, received %zu bytes",
                       transfer.empty() ? "" : "; ", static_cast<unsigned long long>(*target),
                       sent.empty() ? "nothing" : ByteList(sent, 8).c_str(), readCommands, received.size());
  }
  if (backInReset) transfer += transfer.empty() ? "back into reset" : "; back into reset";
  if (!transfer.empty()) lines.push_back(transfer);

  // The deadline is set by the counter read that follows the enabling write,
  // and has passed when a later read is beyond it.
  const bool deadlinePassed = firstTsc && lastTsc && *lastTsc - *firstTsc > TransferDeadlineTicks;
  const std::string deadline = Format(
      "the deadline of %s TSC ticks (%s at %.3f GHz) passed; the counter was read %s times",
      Count(TransferDeadlineTicks).c_str(),
      Duration(static_cast<sim::Picoseconds>(static_cast<unsigned __int128>(TransferDeadlineTicks) *
                                             sim::kSecond /
                                             std::max<std::uint64_t>(platform.tscHz, 1)))
          .c_str(),
      static_cast<double>(platform.tscHz) / 1e9, Count(tscReads).c_str());
  // IC_CON was read, nothing was enabled, and the only register writes were the reset toggles.
  // Out-of-reset plus back-in-reset allows two writes; with neither, none are allowed.
  if (conReads > 0 && !enabled && registerWrites <= (outOfReset ? 1u : 0u) + (backInReset ? 1u : 0u)) {
    lines.push_back(Format("-> the register block does not answer (IC_CON 0x%08llx)",
                           static_cast<unsigned long long>(lastCon)));
    story.failure = "the controller's register block does not answer";
  } else if (aborted) {
    lines.push_back("-> the transfer was aborted (TX_ABRT: the target did not acknowledge)");
    story.failure = "the target did not acknowledge";
  } else if (received.size() >= 4 && received.size() == readCommands) {
    const unsigned length = received[0] | received[1] << 8;
    const unsigned version = received[2] | received[3] << 8;
    const bool hid = length == 30 && version == 0x0100;
    lines.push_back(Format("-> descriptor %s: length %u, version 0x%04x (%s)",
                           ByteList(received, 4).c_str(), length, version,
                           hid ? "a HID descriptor" : "not a HID descriptor"));
    if (!hid)
      story.failure = Format("not a HID descriptor (length %u, version 0x%04x)", length, version);
  } else if (end == t.size() && platform.trace().Dropped() > 0) {
    lines.push_back("-> the trace was cut during this entry");
  } else if (enabled && !confirmedEnabled && deadlinePassed) {
    lines.push_back(
        "-> the controller never reported itself enabled (IC_ENABLE_STATUS bit 0 stayed 0): " +
        deadline);
    story.failure = "the controller never reported itself enabled before the deadline";
  } else if (target && received.size() < readCommands && deadlinePassed) {
    lines.push_back(Format("-> time-out after %zu of %zu bytes: ", received.size(), readCommands) +
                    deadline);
    story.failure = Format("the transfer's deadline passed after %zu of %zu bytes", received.size(),
                           readCommands);
  } else if (target && received.size() < readCommands) {
    lines.push_back(Format("-> %zu of %zu bytes arrived before the transfer ended (%s TSC reads)",
                           received.size(), readCommands, Count(tscReads).c_str()));
    story.failure = Format("%zu of %zu bytes arrived", received.size(), readCommands);
  } else if (enabled && !target) {
    lines.push_back("-> the controller was enabled but no transfer followed");
  }
  // A transfer that went well still fails when the controller never confirms
  // that it is off.
  if (disabling && disableWaitReads > 0 && (lastEnableStatus & 1) && end < t.size()) {
    lines.push_back(
        Format("-> the controller never reported itself disabled: IC_ENABLE_STATUS bit 0 still set "
               "after %s reads",
               Count(disableWaitReads).c_str()));
    if (story.failure.empty())
      story.failure = "the controller never reported itself disabled after the transfer";
  }
  if (others > 0) lines.push_back(Format("%zu other accesses", others));
  return story;
}

// Splits the walk where a new entry begins: the mirror read with which each
// entry's controller is resolved, or failing that a second Vendor ID read.
// Each entry's register window is the one its reads of a function's BAR0
// halves, one after the other, name; accesses through it are register
// accesses, which begin no entry wherever the window lies.
std::vector<Phase> EntryPhases(const std::vector<sim::Access> &t, std::size_t first, std::size_t end) {
  // `resolved` and `identified` record whether the current entry already had its mirror Device ID
  // read and its Vendor ID read. A second of either kind starts a new entry at that access. For
  // example, mirror Device ID, Vendor ID, then another mirror Device ID splits at the third.
  std::vector<Phase> entries;
  bool resolved = false, identified = false;
  for (std::size_t i = first; i < end; ++i) {
    // Register accesses through the current entry's window are skipped first, so reads over ECAM
    // or a mirror cannot split an entry.
    if (!entries.empty() && RegisterOffset(entries.back(), i, t[i])) continue;
    const auto c = AsConfig(t[i]);
    if (!c || t[i].op != sim::Op::Read) continue;
    const bool resolving = c->mirror && c->reg == kDeviceId;
    const bool identifying = c->reg == kVendorId;
    if ((resolving && (resolved || identified)) || (identifying && identified)) {
      entries.back().end = i;
      entries.push_back({"", i, end, {}});
      resolved = identified = false;
    }
    if (entries.empty() && (resolving || identifying)) entries.push_back({"", first, end, {}});
    resolved |= resolving;
    identified |= identifying;
    // A window is recorded only when a dword read of BAR0's high half directly follows a dword
    // read of the low half, in the same function. Register accesses start at the next access.
    if (entries.empty() || c->reg != kBar0High || !IsRead(t[i], 4) || i == first) continue;
    const auto low = AsConfig(t[i - 1]);
    if (low && low->SameFunction(*c) && low->reg == kBar0Low && IsRead(t[i - 1], 4)) {
      const std::uint64_t base = WindowBase(t[i - 1].value, t[i].value);
      // A zero base, or one with every address bit set, names no window, so the entry keeps none.
      if (base != 0 && base != 0xFFFFFFFFFFFFF000ULL) {
        entries.back().window = base;
        entries.back().windowFrom = i + 1;
      }
    }
  }
  // With no resolving or identifying read at all, a non-empty range becomes one entry; an empty
  // range yields none.
  if (entries.empty() && first < end) entries.push_back({"", first, end, {}});
  for (std::size_t k = 0; k < entries.size(); ++k) entries[k].title = Format("entry %zu", k + 1);
  return entries;
}

}  // namespace

namespace {

// Phases run in this order: start-up up to the first boot service call, that call, preparation,
// walk entries, restore, and what follows. The first configuration access after the call names the
// prepared function. The restore is found by searching backwards, so the walk lies between the
// two.
std::vector<Phase> PhasesOfTrace(const sim::Platform &platform, const RunResult &result) {
  const std::vector<sim::Access> &t = platform.trace().Entries();
  const std::size_t n = t.size();
  std::vector<Phase> phases;

  std::size_t locate = 0;
  while (locate < n && t[locate].op != sim::Op::Service) ++locate;
  phases.push_back({"start-up", 0, locate,
                    DescribeStartUp(t, 0, locate, locate == n && platform.trace().Dropped() > 0, result)});
  if (locate == n) return phases;
  phases.push_back({"settings", locate, locate + 1, {DescribeService(t[locate])}});

  // The preparation: the configuration accesses to the first function
  // touched, up to the Command write that follows its return to D0.
  std::size_t cursor = locate + 1;
  std::optional<ConfigAccess> prepared;
  for (std::size_t i = cursor; i < n && !prepared; ++i) prepared = AsConfig(t[i]);
  // The debug flavour reports after the restore, or after a failed lookup;
  // only other accesses make a phase of their own.
  const auto othersFrom = [&t](std::size_t from) {
    return static_cast<std::size_t>(
        std::count_if(t.begin() + static_cast<std::ptrdiff_t>(from), t.end(),
                      [](const sim::Access &a) { return !sim::IsReportPortAccess(a); }));
  };
  if (!prepared) {
    if (const std::string why = WhyPlatformUnusable(result.platformValues);
        !why.empty() && !EFI_ERROR(t[locate].value) && othersFrom(cursor) == 0) {
      phases.push_back({"platform", cursor, n, {"refused, no device touched: " + why}});
      return phases;
    }
    if (othersFrom(cursor) > 0) {
      phases.push_back({"after", cursor, n, {Format("%zu accesses", othersFrom(cursor))}});
    } else if (cursor < n) {
      // Only report-port output follows, so the settings phase is stretched to cover it.
      phases.back().end = n;
    }
    return phases;
  }
  const auto isPrepared = [&](std::size_t i, unsigned reg, unsigned width, sim::Op op) {
    const auto c = AsConfig(t[i]);
    return c && c->SameFunction(*prepared) && c->reg == reg && t[i].width == width && t[i].op == op;
  };
  std::size_t prepareEnd = n;
  bool backInD0 = false;
  for (std::size_t i = cursor; i < n; ++i) {
    // The preparation ends at the Command word write that comes after a PMCSR dword write
    // requesting D0, both to the prepared function. Without that pair it runs to the end of the
    // trace.
    if (isPrepared(i, kPmcsr, 4, sim::Op::Write) && (t[i].value & 3) == 0) backInD0 = true;
    if (backInD0 && isPrepared(i, kCommand, 2, sim::Op::Write)) {
      prepareEnd = i + 1;
      break;
    }
  }
  // The restore: BAR0 halves, the PMCSR byte and Command, at the end.
  std::size_t restoreStart = n, restoreEnd = n;
  // Looks backwards for BAR0 low, BAR0 high and PMCSR byte writes on three consecutive accesses.
  // The loop bound keeps i - 2 at or after prepareEnd, so the restore never overlaps the
  // preparation.
  for (std::size_t i = n; i-- > prepareEnd + 2;) {
    if (isPrepared(i, kPmcsr, 1, sim::Op::Write) && isPrepared(i - 2, kBar0Low, 4, sim::Op::Write) &&
        isPrepared(i - 1, kBar0High, 4, sim::Op::Write)) {
      restoreStart = i - 2;
      // A Command word write right after the PMCSR byte belongs to the restore as well.
      restoreEnd = i + 1 < n && isPrepared(i + 1, kCommand, 2, sim::Op::Write) ? i + 2 : i + 1;
      break;
    }
  }
  phases.push_back({"prepare", cursor, prepareEnd, DescribeConfiguration(t, cursor, prepareEnd, false)});

  // The walk, entry by entry, with the stores to HidDeviceFlag that fell in
  // each entry's time when the target saw them.
  std::vector<std::size_t> starts;
  const std::size_t walkPhase = phases.size();
  for (Phase &entry : EntryPhases(t, prepareEnd, restoreStart)) {
    EntryStory story = DescribeEntry(platform, result, entry);
    entry.lines = std::move(story.lines);
    entry.failure = std::move(story.failure);
    starts.push_back(entry.first);
    phases.push_back(std::move(entry));
  }
  if (result.memoryWritesObserved && prepareEnd <= n) {
    // Stores after the last access kept in a cut trace belong to no phase
    // that the trace shows.
    const sim::Picoseconds walkStart = prepareEnd > 0 ? t[prepareEnd - 1].time : 0;
    // Flag stores count in the walk when they fall from the preparation's last access up to the
    // restore's first. In a cut trace they stop just after the last kept access; with neither
    // bound, time is open-ended.
    const sim::Picoseconds walkEnd = restoreStart < n                 ? t[restoreStart].time
                                     : platform.trace().Dropped() > 0 ? t[n - 1].time + 1
                                                                      : ~sim::Picoseconds{0};
    // One more slot than entries, so clears[0] exists when no entry was found. A store before the
    // first entry's start also lands in slot 0.
    std::vector<std::size_t> clears(phases.size() - walkPhase + 1, 0);
    for (const MemoryWrite &w : result.memoryWrites) {
      if (!IsFlagWrite(w) || w.time < walkStart || w.time >= walkEnd) continue;
      std::size_t at = 0;
      for (std::size_t k = 0; k < starts.size(); ++k) {
        if (t[starts[k]].time <= w.time) at = k;
      }
      ++clears[at];
    }
    // Flag stores in a walk with no entries still need a phase to carry them. The check below then
    // adds no second walk phase.
    if (starts.empty() && clears[0] > 0) phases.push_back({"walk", prepareEnd, restoreStart, {"no device access"}});
    for (std::size_t k = walkPhase; k < phases.size(); ++k) {
      const std::size_t count = clears[k - walkPhase];
      if (count > 0) {
        const std::string why = phases[k].failure.empty() ? "" : ": " + phases[k].failure;
        phases[k].lines.push_back((count == 1 ? "HidDeviceFlag cleared"
                                              : Format("HidDeviceFlag cleared %zu times", count)) +
                                  why);
      }
    }
  }
  if (starts.empty() && phases.size() == walkPhase) {
    phases.push_back({"walk", prepareEnd, restoreStart, {"no device access"}});
  }
  const std::size_t afterRestore = othersFrom(restoreEnd);
  // When only report output follows the restore, the restore is stretched to the end and no
  // "after" phase is made.
  if (afterRestore == 0 && restoreStart < n) restoreEnd = n;
  if (restoreStart < n) {
    phases.push_back({"restore", restoreStart, restoreEnd, DescribeConfiguration(t, restoreStart, restoreEnd, true)});
  }
  if (restoreEnd < n)
    phases.push_back({"after", restoreEnd, n, {Format("%zu accesses", afterRestore)}});
  return phases;
}

}  // namespace

std::vector<Phase> Phases(const sim::Platform &platform, const RunResult &result) {
  // AsConfig and the helpers read `board`, so each entry point sets it before building phases.
  const DescribedBoard described(platform);
  std::vector<Phase> phases = PhasesOfTrace(platform, result);
  const sim::Trace &trace = platform.trace();
  if (trace.Dropped() > 0) {
    const std::size_t n = trace.Entries().size();
    // The cut phase covers the empty range n to n. TraceLines prints the lines of empty phases, so
    // the note appears at the point where the trace stops.
    phases.push_back(
        {"cut",
         n,
         n,
         {Format(
             "the trace ends here, at %s: the %s accesses after it were counted but not kept, so "
             "the phases above may be incomplete and later ones are missing",
             Duration(n > 0 ? trace.Entries().back().time : 0).c_str(),
             Count(trace.Dropped()).c_str())}});
  }
  return phases;
}

std::vector<std::string> Narrate(const sim::Platform &platform, const RunResult &result) {
  const DescribedBoard described(platform);
  std::vector<std::string> lines;
  for (const Phase &phase : Phases(platform, result)) {
    for (std::size_t i = 0; i < phase.lines.size(); ++i) {
      // The title is printed, padded to ten columns, only beside a phase's first line; later lines
      // get blanks.
      lines.push_back(Format("%-10s %s", i == 0 ? phase.title.c_str() : "", phase.lines[i].c_str()));
    }
  }
  return lines;
}

void TraceLines(const sim::Platform &platform, const RunResult &result,
                const std::function<void(const std::string &)> &emit) {
  const DescribedBoard described(platform);
  const std::vector<sim::Access> &t = platform.trace().Entries();
  // Shared cursor into memoryWrites. The loop stops at the first store past `time`, so stores must
  // be in time order, and each is emitted once.
  std::size_t nextWrite = 0;
  // Stores to memory are shown where they fell in time among the accesses.
  const auto storesUpTo = [&](sim::Picoseconds time, bool inclusive) {
    for (; nextWrite < result.memoryWrites.size(); ++nextWrite) {
      const MemoryWrite &w = result.memoryWrites[nextWrite];
      if (inclusive ? w.time > time : w.time >= time) break;
      std::string where;
      if (w.region == MemoryWrite::Region::Image) {
        const ImageData data = ImageDataAt(result, w.offset);
        where = Format("image RVA 0x%llx", static_cast<unsigned long long>(w.offset)) +
                (data.container.empty() ? "" : " (" + data.Name() + ")");
      } else {
        where = Format(w.region == MemoryWrite::Region::SettingsBlock ? "settings block +0x%llx"
                                                                      : "firmware memory 0x%llx",
                       static_cast<unsigned long long>(w.offset));
      }
      emit(Format("  STORE %s <- 0x%0*llx%s", where.c_str(), w.width * 2,
                  static_cast<unsigned long long>(w.value),
                  IsFlagWrite(w) ? "  HidDeviceFlag" : ""));
    }
  };
  for (const Phase &phase : Phases(platform, result)) {
    // Stores strictly before a phase's first access print above its heading; stores at the same
    // time as an access print after it.
    if (phase.first < phase.end) storesUpTo(t[phase.first].time, false);
    emit("-- " + phase.title);
    for (std::size_t i = phase.first; i < phase.end; ++i) {
      storesUpTo(t[i].time, false);
      const std::string note = Annotation(t[i], RegisterOffset(phase, i, t[i]));
      emit("  " + sim::Describe(t[i]) + (note.empty() ? "" : "  " + note));
    }
    if (phase.first == phase.end) {
      for (const std::string &line : phase.lines) emit("  " + line);
    }
  }
  // An inclusive bound at the largest time flushes every store still pending, including those
  // after the last kept access.
  storesUpTo(~sim::Picoseconds{0}, true);
}

std::vector<std::string> TraceLines(const sim::Platform &platform, const RunResult &result) {
  const DescribedBoard described(platform);
  std::vector<std::string> lines;
  // Collects the lines that the callback overload emits, in order.
  TraceLines(platform, result, [&](const std::string &line) { lines.push_back(line); });
  return lines;
}

std::vector<std::string> Summarise(const sim::Platform &platform, const RunResult &result) {
  const DescribedBoard described(platform);
  std::vector<std::string> lines;
  const sim::Trace &trace = platform.trace();
  if (result.returned) {
    // A walk that fails returns its last entry's status.
    std::string cause;
    // A cause is sought only for an error status in an uncut trace, in priority order. First comes
    // the last entry's failure; next, a run that stopped after the lookup; last, refused platform
    // values.
    if (EFI_ERROR(result.status) && trace.Dropped() == 0) {
      const std::vector<Phase> phases = Phases(platform, result);
      const auto last = std::find_if(phases.rbegin(), phases.rend(), [](const Phase &phase) {
        return phase.title.rfind("entry ", 0) == 0;
      });
      if (last != phases.rend() && !last->failure.empty()) {
        cause = " (" + last->title + ": " + last->failure + ")";
      } else if (phases.size() == 2 && phases[1].title == "settings") {
        cause = " (from LocateProtocol)";
      } else if (phases.size() == 3 && phases[2].title == "platform") {
        cause = " (the image's platform values refused: " +
                WhyPlatformUnusable(result.platformValues) + ")";
      }
    }
    lines.push_back("status         " + sim::StatusName(result.status) + cause);
  } else {
    lines.push_back("run stopped    " + result.failure);
  }
  lines.push_back(Format("HidDeviceFlag  0x%02x -> 0x%02x%s", result.FlagBefore(), result.FlagAfter(),
                         result.FlagBefore() == result.FlagAfter() ? " (untouched)" : " (cleared)"));
  const auto others = result.OtherSettingsBytesChanged();
  lines.push_back(others.empty() ? "settings block no other byte changed"
                                 : Format("settings block %zu other bytes changed", others.size()));
  lines.push_back(Format("interrupts     %s at entry, %s at return",
                         result.interruptsEnabledAtEntry ? "enabled" : "masked",
                         result.interruptsEnabledAtReturn ? "enabled" : "masked"));
  if (result.memoryWritesObserved) {
    std::size_t flag = 0;
    std::set<std::uint64_t> image;
    std::set<std::uint64_t> firmware;
    for (const MemoryWrite &w : result.memoryWrites) {
      // Only byte-wide flag stores are counted as flag stores. A wider store that covers the flag
      // goes into the set for its region. Every region other than the image, settings block
      // included, is counted as firmware memory.
      if (IsFlagWrite(w) && w.width == 1) {
        ++flag;
      } else {
        (w.region == MemoryWrite::Region::Image ? image : firmware).insert(w.offset);
      }
    }
    // One store reads "once"; zero reads "never"; more give a count.
    std::string text = flag == 0 ? "HidDeviceFlag never" : Format("HidDeviceFlag %zu times", flag);
    if (flag == 1) text = "HidDeviceFlag once";
    if (!image.empty()) text += "; the image's " + DescribeImageStores(result, image);
    if (!firmware.empty()) text += Format("; %zu other places in firmware memory", firmware.size());
    lines.push_back("stores         " + text);
  }
  lines.push_back(Format("simulated time %s, %s accesses; time-stamp counter at %.3f GHz",
                         Duration(platform.clock().Now()).c_str(),
                         Count(trace.Entries().size() + trace.Dropped()).c_str(),
                         static_cast<double>(platform.tscHz) / 1e9));
  if (trace.Dropped() > 0) {
    lines.push_back(
        Format("trace          CUT after %s of %s accesses, at %s: the report above is incomplete",
               Count(trace.Entries().size()).c_str(),
               Count(trace.Entries().size() + trace.Dropped()).c_str(),
               Duration(trace.Entries().empty() ? 0 : trace.Entries().back().time).c_str()));
  }
  const std::vector<std::string> buses = sim::DescribeI2cBuses(platform);
  for (const std::string &line : buses) lines.push_back(line);
  // The legend for the bus lines is printed only when some bus line was printed.
  if (!buses.empty()) {
    lines.push_back(
        "               (S START, Sr repeated START, P STOP; "
        "10W, 10R: a 7-bit address in hex with the write or read bit; "
        "+ ACK, - NACK, with which the controller ends every read)");
  }
  for (const std::string &line : DescribeBusTimings(platform)) lines.push_back(line);
  return lines;
}

}  // namespace runner
