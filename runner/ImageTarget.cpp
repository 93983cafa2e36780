// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/ImageTarget.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "probe/ProbeTable.h"
#include "report/ReportState.h"
#include "runner/LinkerMap.h"
#include "runner/PeImage.h"
#include "runner/Text.h"
#include "runner/X64Instructions.h"
#include "sim/Firmware.h"

namespace runner {
namespace {

// Page size for the trap page and for device pages mapped on demand; MapDevicePages rounds an
// address down with ~(kPage - 1), which needs it to be a power of two.
constexpr std::uint64_t kPage = 0x1000;
// Each boot-service slot gets its own trap address this many bytes apart, so CallService gets the
// slot back by division: a call landing at kTrapPage + 0x30 is slot 3.
constexpr std::uint64_t kServiceTrapSpacing = 16;
// The entry point's return address sits halfway into the trap page, past every service trap (the
// first static_assert below checks this); uc_emu_start in Run stops when RIP reaches it.
constexpr std::uint64_t kReturnTrap = kTrapPage + 0x800;
static_assert(sim::kBootServiceSlots * kServiceTrapSpacing <= kReturnTrap - kTrapPage);
// AreaOf treats anything outside the RAM window as device memory, so the image and the trap page
// must lie inside it.
static_assert(kImageLoadBase >= kRamWindowBase && kTrapPage + kPage <= kRamWindowEnd);

// Bit 1 of RFLAGS reads as one on x86, so the entry flags set it.
constexpr std::uint64_t kRflagsAlwaysOne = 0x2;
// The interrupt flag, kept equal to the platform's interruptsEnabled at entry and after every
// emulated instruction.
constexpr std::uint64_t kRflagsIf = 1ULL << 9;
// The direction flag, which CheckReturn requires to be clear when the entry point returns.
constexpr std::uint64_t kRflagsDf = 1ULL << 10;

// The registers that the x64 calling convention has a callee keep, each with
// a value that no correct run leaves behind by chance.
struct KeptRegister {
  int id;
  const char *name;
  std::uint64_t value;
};
// Run writes these values into the registers before entry, and CheckReturn compares each register
// with its value after the return.
constexpr KeptRegister kKeptRegisters[] = {
    {UC_X86_REG_RBX, "RBX", 0x5AB0000000000B0BULL}, {UC_X86_REG_RBP, "RBP", 0x5AB0000000000B0DULL},
    {UC_X86_REG_RSI, "RSI", 0x5AB000000000051DULL}, {UC_X86_REG_RDI, "RDI", 0x5AB000000000071DULL},
    {UC_X86_REG_R12, "R12", 0x5AB0000000000012ULL}, {UC_X86_REG_R13, "R13", 0x5AB0000000000013ULL},
    {UC_X86_REG_R14, "R14", 0x5AB0000000000014ULL}, {UC_X86_REG_R15, "R15", 0x5AB0000000000015ULL},
};
// Registers a callee may change: the firmware leaves garbage in them after a
// boot service, so an image that relies on them surviving a call shows.
constexpr int kVolatileRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                      UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11};
// After LocateProtocol, CallService writes this value into each register in kVolatileRegisters.
constexpr std::uint64_t kClobbered = 0xDEADC0DEDEADC0DEULL;

// Everything MakeImageTarget takes from the image file and its linker map; ImageTarget owns it,
// and each Session reads it through a const reference.
struct ShippedImage {
  std::string name;
  LoadedImage loaded;
  // The file's length in bytes; PatchPastTheTable refuses a patch that would run past it.
  std::size_t fileSize = 0;
  // The RVA of ProbeTable, which MakeImageTarget requires the map to name.
  std::uint32_t probeTableRva = 0;
  // The table's slots, as the image's ProbeTableSlots says; an image whose map
  // does not name it is read up to its terminator.
  std::optional<std::uint32_t> probeTableSlotsRva;
  // Only the entries of kModuleVariables that the map names, with the map's RVA and the listed
  // size.
  std::vector<RunResult::ModuleVariable> moduleVariables;
  // Each platform value's RVA, for those the map names, and the values as
  // built.
  std::map<std::string, std::uint32_t> platformValueRvas;
  // Read from the image file at the map's RVAs; PatchPlatformValues starts from these.
  sim::PlatformValues builtValues;
};

// The driver's module variables besides the probe table, with their sizes.
struct ModuleVariableName {
  const char *name;
  // The variable's width in bytes, reported with its RVA in the run result.
  std::uint8_t size;
};
// The debug flavour's report keeps its notes in ReportState.
constexpr ModuleVariableName kModuleVariables[] = {
    {"SystemTable", 8}, {"BootServices", 8}, {"HobList", 8}, {"HubSeries", 1},
    {kReportStateName, sizeof(REPORT_STATE)}};

// The firmware's structures, laid out in the emulated CPU's memory.
class EmulatedMemory : public sim::GuestMemory {
 public:
  // A bump allocator over one block of emulated memory: it hands out rising addresses, never
  // frees, and throws once the block is spent.
  EmulatedMemory(uc_engine *uc, std::uint64_t base, std::uint64_t size)
      : uc_(uc), next_(base), end_(base + size) {}

  std::uint64_t Allocate(std::uint64_t size, std::uint64_t alignment) override {
    // Rounds next_ up to the alignment, which must be nonzero: next_ 0x1003 with alignment 8 gives
    // 0x1008.
    const std::uint64_t address = (next_ + alignment - 1) / alignment * alignment;
    if (address + size > end_) throw std::runtime_error("the runner's firmware memory is full");
    next_ = address + size;
    return address;
  }
  // Emulator failures become exceptions, which Guarded turns into a stopped run when they are
  // raised inside a hook.
  void Write(std::uint64_t address, const void *data, std::size_t size) override {
    if (uc_mem_write(uc_, address, data, size) != UC_ERR_OK) {
      throw std::runtime_error("firmware wrote to " + Hex(address) + ", which is not memory");
    }
  }
  void Read(std::uint64_t address, void *data, std::size_t size) const override {
    if (uc_mem_read(uc_, address, data, size) != UC_ERR_OK) {
      throw std::runtime_error("firmware read from " + Hex(address) + ", which is not memory");
    }
  }

 private:
  uc_engine *uc_;
  // The first free address; it only grows.
  std::uint64_t next_;
  // One past the last usable address.
  std::uint64_t end_;
};

// One run: a fresh emulated machine with the image loaded, the firmware laid
// out and the platform attached.
class Session {
 public:
  // Opens a fresh x86-64 engine. The session keeps references, so the image, the platform and the
  // options must outlive it.
  Session(const ShippedImage &image, sim::Platform &platform, const ImageTargetOptions &options)
      : image_(image), platform_(platform), options_(options) {
    if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc_) != UC_ERR_OK) {
      throw std::runtime_error("cannot start the x86-64 emulator");
    }
  }
  // Closing the engine also removes every hook added through Hook and Run.
  ~Session() { uc_close(uc_); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  RunResult Run();

 private:
  // The memory kinds AreaOf tells apart. Failure messages and the access rules in Execute, Access
  // and MapDevicePages depend on them.
  enum class Area { Device, Image, Firmware, PastFirmware, Stack, Trap, Reserved };

  void Map(std::uint64_t base, std::uint64_t size, std::uint32_t permissions);
  void LoadImage();
  // By the emulator's convention, a begin above the end, as in the defaults 1 and 0, makes the
  // hook cover every address.
  void Hook(int type, void *callback, std::uint64_t begin = 1, std::uint64_t end = 0);
  Area AreaOf(std::uint64_t address) const;
  std::string Where(std::uint64_t address) const;
  std::uint64_t Reg(int id) const;
  void SetReg(int id, std::uint64_t value);
  // Keeps only the first reason, so a failure reported later in the same run does not replace the
  // one that stopped it.
  void Stop(const std::string &reason);
  template <class Body>
  void Guarded(Body &&body);

  void Execute(std::uint64_t address, std::uint32_t size);
  void Emulate(X64Special special, std::uint64_t next);
  void CallService(std::uint64_t address);
  void Access(uc_mem_type type, std::uint64_t address, int size, std::int64_t value);
  bool MapDevicePages(uc_mem_type type, std::uint64_t address, int size, std::int64_t value);
  void RefuseAccess(uc_mem_type type, std::uint64_t address);
  std::uint32_t In(std::uint32_t port, int size);
  void Out(std::uint32_t port, int size, std::uint32_t value);
  void CheckReturn(std::uint64_t entryRsp);
  void PatchProbeTable();
  void PatchPastTheTable(std::size_t offset, std::uint8_t byte);
  sim::PlatformValues PatchPlatformValues();
  std::size_t ProbeTableSlots() const;
  std::vector<ProbeEntry> ReadProbeTable();

  // Static trampolines the emulator calls. The user-data pointer is the Session that Hook and Run
  // pass as this.
  static void OnCode(uc_engine *, std::uint64_t address, std::uint32_t size, void *self) {
    static_cast<Session *>(self)->Execute(address, size);
  }
  static void OnMemory(uc_engine *, uc_mem_type type, std::uint64_t address, int size,
                       std::int64_t value, void *self) {
    static_cast<Session *>(self)->Access(type, address, size, value);
  }
  static bool OnUnmapped(uc_engine *, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t value, void *self) {
    return static_cast<Session *>(self)->MapDevicePages(type, address, size, value);
  }
  // Returning false makes the emulator fail the access, after RefuseAccess has recorded why.
  static bool OnProtection(uc_engine *, uc_mem_type type, std::uint64_t address, int,
                           std::int64_t, void *self) {
    static_cast<Session *>(self)->RefuseAccess(type, address);
    return false;
  }
  static std::uint32_t OnIn(uc_engine *, std::uint32_t port, int size, void *self) {
    return static_cast<Session *>(self)->In(port, size);
  }
  static void OnOut(uc_engine *, std::uint32_t port, int size, std::uint32_t value, void *self) {
    static_cast<Session *>(self)->Out(port, size, value);
  }
  // Any processor exception or interrupt ends the run, with the number and the current RIP in the
  // reason.
  static void OnInterrupt(uc_engine *, std::uint32_t number, void *self) {
    auto *session = static_cast<Session *>(self);
    session->Stop("processor exception or interrupt " + std::to_string(number) + " at " +
                  session->Where(session->Reg(UC_X86_REG_RIP)));
  }

  // Declared before plain_, whose initializer reads image_; the member order must stay this way.
  const ShippedImage &image_;
  sim::Platform &platform_;
  const ImageTargetOptions &options_;
  uc_engine *uc_ = nullptr;
  // Created in Run and handed to the firmware, which lays out its structures through it.
  std::unique_ptr<EmulatedMemory> memory_;
  std::unique_ptr<sim::Firmware> firmware_;
  // One flag per image byte. It marks instruction starts in read-only regions that are known to
  // need nothing special, so Execute skips them on later visits.
  std::vector<bool> plain_ = std::vector<bool>(image_.loaded.memory.size());  // by RVA
  // Counts every instruction the code hook sees, trap and return addresses included, against the
  // budget.
  std::uint64_t instructions_ = 0;
  bool stopped_ = false;
  std::string failure_;
  std::vector<MemoryWrite> writes_;
  // Set by Execute before each instruction, so Access can attribute a device access to the RVA of
  // the instruction that made it.
  std::uint64_t executing_ = 0;                // the instruction the CPU is at
  // A set, so an instruction that touches device memory many times is listed once, in rising RVA
  // order.
  std::set<std::uint32_t> deviceAccessSites_;  // by RVA
  // Bounded by kMaxDevicePages; MapDevicePages stops the run when the limit is reached.
  std::size_t devicePages_ = 0;                // mapped on a first access
};

void Session::Map(std::uint64_t base, std::uint64_t size, std::uint32_t permissions) {
  if (uc_mem_map(uc_, base, size, permissions) != UC_ERR_OK) {
    throw std::runtime_error("cannot map emulated memory at " + Hex(base));
  }
}

// Each region is mapped writable so its bytes can be copied in, and is then narrowed to the
// region's own permissions. A later store or fetch the region does not allow goes to RefuseAccess.
void Session::LoadImage() {
  const LoadedImage &loaded = image_.loaded;
  for (const LoadedRegion &region : loaded.regions) {
    // Regions with no bytes are not mapped.
    if (region.size == 0) continue;
    const std::uint64_t base = loaded.base + region.rva;
    Map(base, region.size, UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_write(uc_, base, loaded.memory.data() + region.rva, region.size);
    std::uint32_t permissions = UC_PROT_READ;
    if (region.write) permissions |= UC_PROT_WRITE;
    if (region.execute) permissions |= UC_PROT_EXEC;
    uc_mem_protect(uc_, base, region.size, permissions);
  }
}

void Session::Hook(int type, void *callback, std::uint64_t begin, std::uint64_t end) {
  uc_hook handle;
  if (uc_hook_add(uc_, &handle, type, callback, this, begin, end) != UC_ERR_OK) {
    throw std::runtime_error("cannot hook the emulator");
  }
}

// The checks run in order, so stack and trap addresses are recognised only below
// kFirmwareMemoryEnd; anything at or above it in the window is PastFirmware. Each range test uses
// unsigned subtraction: an address below a range's base wraps to a huge value, so one comparison
// checks both ends.
Session::Area Session::AreaOf(std::uint64_t address) const {
  if (address < kRamWindowBase || address >= kRamWindowEnd) return Area::Device;
  if (address - image_.loaded.base < image_.loaded.memory.size()) return Area::Image;
  if (address - kFirmwareMemoryBase < kFirmwareMemorySize) return Area::Firmware;
  if (address >= kFirmwareMemoryEnd) return Area::PastFirmware;
  if (address - kStackBase < kStackSize) return Area::Stack;
  if (address - kTrapPage < kPage) return Area::Trap;
  return Area::Reserved;
}

// Describes an address for failure messages. Image addresses are given as an RVA, with the
// region's name when one holds it.
std::string Session::Where(std::uint64_t address) const {
  switch (AreaOf(address)) {
    case Area::Image: {
      const auto rva = static_cast<std::uint32_t>(address - image_.loaded.base);
      const LoadedRegion *region = image_.loaded.RegionAt(rva);
      return "RVA " + Hex(rva) + (region ? " (" + region->name + ")" : "") + " of the image";
    }
    case Area::Firmware: return Hex(address) + " in firmware memory";
    case Area::PastFirmware:
      return Hex(address) + ", past the end of the firmware memory the image was handed (" +
             Hex(kFirmwareMemoryBase) + " to " + Hex(kFirmwareMemoryEnd) + ")";
    case Area::Stack: return Hex(address) + " on the stack";
    case Area::Trap: return Hex(address) + " in the boot-service trap page";
    case Area::Reserved: return Hex(address) + " in the runner's memory window, where nothing is";
    case Area::Device: break;
  }
  return Hex(address) + " (device memory)";
}

// A register that cannot be read comes back as zero.
std::uint64_t Session::Reg(int id) const {
  std::uint64_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void Session::SetReg(int id, std::uint64_t value) { uc_reg_write(uc_, id, &value); }

// uc_emu_stop only asks the emulator to stop. The stopped_ flag makes the hooks ignore whatever
// still runs before it does.
void Session::Stop(const std::string &reason) {
  if (!stopped_) failure_ = reason;
  stopped_ = true;
  uc_emu_stop(uc_);
}

// The platform ends a run by throwing through its caller, as it does through
// the host build; here the throw ends in the hook that called it, and the
// emulator is stopped. Nothing may unwind through the emulator's own frames.
template <class Body>
void Session::Guarded(Body &&body) {
  try {
    body();
  } catch (const sim::RunAborted &aborted) {
    Stop(aborted.reason);
  } catch (const std::exception &error) {
    Stop(std::string("image runner: ") + error.what());
  }
}

// Runs before each instruction. It checks the budget, then the return trap, trap-page services and
// execution outside the image, and only then classifies the image's instruction.
void Session::Execute(std::uint64_t address, std::uint32_t size) {
  if (stopped_) return;
  if (++instructions_ > options_.instructionBudget) {
    Stop("instruction budget of " + std::to_string(options_.instructionBudget) + " spent, at " +
         Where(address));
    return;
  }
  executing_ = address;
  // The address uc_emu_start was told to stop at; Run checks the return after emulation ends.
  if (address == kReturnTrap) return;  // where the entry point returns; the run ends here
  if (AreaOf(address) == Area::Trap) {
    CallService(address);
    return;
  }
  // Execution from firmware memory, the stack, device pages or reserved memory ends the run.
  if (AreaOf(address) != Area::Image) {
    Stop("executing at " + Where(address));
    return;
  }
  // The emulator gives no usable length for an instruction it cannot decode
  // (ud2 among them): classify what is there, up to the longest instruction.
  const bool decoded = size > 0 && size <= 15;
  const auto rva = static_cast<std::uint32_t>(address - image_.loaded.base);
  // A flag set earlier for a read-only instruction start; the bytes there cannot have changed.
  if (plain_[rva]) return;
  const LoadedRegion *region = image_.loaded.RegionAt(rva);
  std::array<std::uint8_t, 15> bytes{};
  // An undecoded instruction is classified from at most 15 bytes, fewer near the image's end: an
  // RVA 4 bytes before the end gives 4.
  const std::size_t length =
      decoded ? size : std::min<std::size_t>(bytes.size(), image_.loaded.memory.size() - rva);
  // Bytes in a region the image cannot write come from the loaded copy. Otherwise they are read
  // from emulated memory, where stores may have changed them.
  if (region != nullptr && !region->write && rva + length <= image_.loaded.memory.size()) {
    std::memcpy(bytes.data(), image_.loaded.memory.data() + rva, length);
  } else {
    uc_mem_read(uc_, address, bytes.data(), length);
  }
  const X64Instruction instruction = ClassifyX64(bytes.data(), length);
  // An undecodable instruction the classifier calls Unmodelled falls through and is reported by
  // name below. Any other reading of undecodable bytes is reported as undecodable.
  if (!decoded && instruction.special != X64Special::Unmodelled) {
    Stop("an instruction the emulator cannot decode at " + Where(address));
    return;
  }
  // An ordinary instruction is left to the emulator.
  if (instruction.special == X64Special::None) {
    // Code that cannot change is classified once.
    if (region != nullptr && !region->write) plain_[rva] = true;
    return;
  }
  if (instruction.special == X64Special::Unmodelled) {
    Stop("the image executed " + instruction.name + " at " + Where(address) +
         ", which the simulated platform does not model");
    return;
  }
  // Emulate carries out the instruction on the platform and moves RIP to the next one, so the
  // emulator does not execute it.
  Guarded([&] { Emulate(instruction.special, address + size); });
}

// The instruction is carried out on the platform instead of the emulated CPU,
// which then goes on with the next one. The platform's interrupt flag is the
// processor's: the emulated RFLAGS.IF follows it.
void Session::Emulate(X64Special special, std::uint64_t next) {
  switch (special) {
    case X64Special::Rdtsc: {
      // The 64-bit count is split as the instruction does: 0x0000000123456789 gives EAX 0x23456789
      // and EDX 1.
      const std::uint64_t tsc = platform_.ReadTsc();
      SetReg(UC_X86_REG_RAX, tsc & 0xFFFFFFFF);
      SetReg(UC_X86_REG_RDX, tsc >> 32);
      break;
    }
    case X64Special::Pushfq: {
      // The pushed flags are the platform's, not the emulated CPU's.
      const std::uint64_t flags = platform_.ReadFlags();
      const std::uint64_t rsp = Reg(UC_X86_REG_RSP) - 8;
      // A push that would land outside the stack throws, and Guarded in Execute ends the run.
      if (AreaOf(rsp) != Area::Stack) throw std::runtime_error("pushfq outside the stack");
      uc_mem_write(uc_, rsp, &flags, sizeof flags);
      SetReg(UC_X86_REG_RSP, rsp);
      break;
    }
    case X64Special::Cli: platform_.Cli(); break;
    case X64Special::Sti: platform_.Sti(); break;
    case X64Special::Pause: platform_.Pause(); break;
    case X64Special::Cpuid: {
      // Only EAX comes from the platform for the leaf in EAX; EBX, ECX and EDX are zeroed.
      const std::uint32_t eax = platform_.Cpuid(static_cast<std::uint32_t>(Reg(UC_X86_REG_RAX)));
      SetReg(UC_X86_REG_RAX, eax);
      for (int id : {UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX}) SetReg(id, 0);
      break;
    }
    case X64Special::None:
    // Execute never passes these. Returning here leaves RIP and the flags untouched.
    case X64Special::Unmodelled: return;
  }
  // Cli and Sti change the platform's flag, so EFLAGS.IF is set from it afterwards: after a cli,
  // bit 9 is cleared.
  const std::uint64_t flags = Reg(UC_X86_REG_EFLAGS) & ~kRflagsIf;
  SetReg(UC_X86_REG_EFLAGS, flags | (platform_.interruptsEnabled ? kRflagsIf : 0));
  SetReg(UC_X86_REG_RIP, next);
}

// A call through a boot-services slot has landed on the slot's trap address.
// LocateProtocol is carried out by the firmware model in the x64 convention
// (arguments in RCX, RDX, R8; status in RAX) and returns to the caller; any
// other service ends the run.
void Session::CallService(std::uint64_t address) {
  // Only a slot's first byte is a valid target. kTrapPage + 0x20 is slot 2, while kTrapPage +
  // 0x21, or an offset at or past the last slot, stops the run. The return trap never gets here
  // because Execute checks it first.
  const std::uint64_t offset = address - kTrapPage;
  const std::uint64_t slot = offset / kServiceTrapSpacing;
  if (offset % kServiceTrapSpacing != 0 || slot >= sim::kBootServiceSlots) {
    Stop("executing at " + Where(address));
    return;
  }
  const std::uint64_t rsp = Reg(UC_X86_REG_RSP);
  // The convention has the caller keep RSP 16-byte aligned at a call, so the
  // callee finds it 8 bytes past a multiple of 16; firmware may depend on it.
  if (rsp % 16 != 8) {
    Stop("boot service at offset " + Hex(sim::SlotOffset(slot)) + " called with RSP " + Hex(rsp) +
         ", which the x64 calling convention does not allow");
    return;
  }
  Guarded([&] {
    // Any other slot goes to the firmware's UnexpectedService, and RIP is left unchanged.
    if (slot != sim::kLocateProtocolSlot) {
      firmware_->UnexpectedService(slot);
      return;
    }
    const EFI_STATUS status = firmware_->LocateProtocol(
        Reg(UC_X86_REG_RCX), Reg(UC_X86_REG_RDX), Reg(UC_X86_REG_R8));
    std::uint64_t returnAddress = 0;
    // The return address is at the top of the stack. memory_ throws if it cannot be read, and
    // Guarded stops the run.
    memory_->Read(rsp, &returnAddress, sizeof returnAddress);
    // These lines act as the service's ret: volatile registers filled with kClobbered, status in
    // RAX, the return address popped.
    for (int id : kVolatileRegisters) SetReg(id, kClobbered);
    SetReg(UC_X86_REG_RAX, status);
    SetReg(UC_X86_REG_RSP, rsp + 8);
    SetReg(UC_X86_REG_RIP, returnAddress);
  });
}

// Every load and store of the emulated CPU. Device memory goes to the platform
// with its true address and width; a value stored into the page inside a read
// hook is what the instruction loads. Stores to the firmware's memory and to
// the image are noted.
void Session::Access(uc_mem_type type, std::uint64_t address, int size, std::int64_t value) {
  // Called for every load and store to mapped memory. For a load, it runs before the instruction
  // takes the value.
  if (stopped_) return;
  const Area area = AreaOf(address);
  // An access whose last byte lies in another area stops the run: an 8-byte read starting 4 bytes
  // before the image's end is one.
  if (AreaOf(address + size - 1) != area) {
    Stop("a " + std::to_string(size) + "-byte access at " + Where(address) +
         " crosses into other memory");
    return;
  }
  const auto width = static_cast<unsigned>(size);
  if (area == Area::Device) {
    // The platform is handed at most 8 bytes, the width its Read and Write take.
    if (size > 8) {
      Stop("a " + std::to_string(size) + "-byte access to device memory at " + Hex(address));
      return;
    }
    // An access from code outside the image, such as firmware code, is handed to the platform but
    // not listed as a site.
    if (AreaOf(executing_) == Area::Image) {
      deviceAccessSites_.insert(static_cast<std::uint32_t>(executing_ - image_.loaded.base));
    }
    Guarded([&] {
      if (type == UC_MEM_READ) {
        const std::uint64_t read = platform_.Read(address, width);
        uc_mem_write(uc_, address, &read, width);
      } else {
        platform_.Write(address, width, static_cast<std::uint64_t>(value));
      }
    });
    return;
  }
  // Only stores are noted, and only into the image or firmware memory; stack stores and all loads
  // of RAM are not.
  if (type != UC_MEM_WRITE || (area != Area::Image && area != Area::Firmware)) return;
  std::uint64_t stored = static_cast<std::uint64_t>(value);
  // The value is cut to the store's width: a 2-byte store of -1 is noted as 0xFFFF. An 8-byte
  // store is not masked, since a 64-bit shift is undefined.
  if (width < 8) stored &= (1ULL << (8 * width)) - 1;
  // For an image store the offset is the RVA; a firmware store replaces the region and offset
  // below.
  MemoryWrite write{MemoryWrite::Region::Image, address - image_.loaded.base,
                    static_cast<std::uint8_t>(width), stored, platform_.clock().Now()};
  if (area == Area::Firmware) {
    const std::uint64_t block = firmware_->SettingsBlockAddress();
    const std::uint64_t blockSize = firmware_->SettingsBlockAtStart().size();
    // The same unsigned range test as in AreaOf: an address below the block wraps and fails the
    // test.
    if (address - block < blockSize) {
      write.region = MemoryWrite::Region::SettingsBlock;
      write.offset = address - block;
    } else {
      write.region = MemoryWrite::Region::OtherFirmwareMemory;
      // Firmware stores outside the settings block are noted at their absolute address.
      write.offset = address;
    }
  }
  writes_.push_back(write);
}

// The first access to a page outside the runner's window maps it; from then
// on the access hooks hand every access to it to the platform, which stops
// the run for a store into its RAM. An access that faults on the platform's
// processor (a non-canonical address, or one past its physical-address width)
// maps nothing: the platform stops the run as it does for the host build.
bool Session::MapDevicePages(uc_mem_type type, std::uint64_t address, int size,
                             std::int64_t value) {
  // Returning true makes the emulator retry the access on the page now mapped. Returning false
  // fails it and ends emulation.
  if (stopped_) return false;
  // A fetch from unmapped memory is never mapped; it ends the run.
  if (type == UC_MEM_FETCH_UNMAPPED) {
    Stop("executing at " + Where(address));
    return false;
  }
  const auto width = static_cast<unsigned>(size);
  // A faulting access is still handed to the platform first, so it can end the run with its own
  // reason. If it does not, the fault text becomes the reason.
  if (AreaOf(address) == Area::Device && !platform_.Fault(address, width).empty()) {
    Guarded([&] {
      if (type == UC_MEM_WRITE_UNMAPPED) {
        platform_.Write(address, width, static_cast<std::uint64_t>(value));
      } else {
        platform_.Read(address, width);
      }
    });
    if (!stopped_) Stop(platform_.Fault(address, width));
    return false;
  }
  const std::string access = std::string(type == UC_MEM_WRITE_UNMAPPED ? "write to " : "read from ");
  // The access's last byte; a zero size is treated as one byte.
  const std::uint64_t last = address + static_cast<std::uint64_t>(size > 0 ? size - 1 : 0);
  // Every page the access touches is mapped. A 4-byte access 2 bytes before a page's end maps two
  // pages, and each counts against the limit.
  for (std::uint64_t page = address & ~(kPage - 1); page <= last; page += kPage) {
    // An unmapped page inside the runner's window, reserved or past the firmware memory, is
    // reported and never mapped.
    if (AreaOf(page) != Area::Device) {
      Stop(access + Where(address));
      return false;
    }
    if (devicePages_ == kMaxDevicePages) {
      Stop(access + Where(address) + ": the run has reached " + std::to_string(kMaxDevicePages) +
           " pages outside the runner's memory window, as many as the runner maps");
      return false;
    }
    ++devicePages_;
    if (uc_mem_map(uc_, page, kPage, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK) {
      Stop("cannot map device memory at " + Hex(page));
      return false;
    }
    // On the last page of the 64-bit address space, page + kPage wraps to zero; the break keeps
    // the loop from going on from zero.
    if (page + kPage == 0) break;
  }
  return true;
}

// Called when an access breaks a mapping's permissions: a fetch from a non-executable image
// region, a store into read-only data or the trap page.
void Session::RefuseAccess(uc_mem_type type, std::uint64_t address) {
  switch (type) {
    case UC_MEM_FETCH_PROT: Stop("executing at " + Where(address) + ", which is not code"); break;
    case UC_MEM_WRITE_PROT: Stop("write to " + Where(address) + ", which is read-only"); break;
    default: Stop("read from " + Where(address) + ", which cannot be read"); break;
  }
}

// The seam reads ports 32 bits at a time, and the debug flavour's report port
// 8 bits at a time; the platform models nothing else.
std::uint32_t Session::In(std::uint32_t port, int size) {
  // A refused or stopped read gives all ones.
  if (stopped_) return 0xFFFFFFFF;
  if (size != 4 && size != 1) {
    Stop("an in of " + std::to_string(size * 8) + " bits from port " + Hex(port) + " at " +
         Where(Reg(UC_X86_REG_RIP)));
    return 0xFFFFFFFF;
  }
  std::uint32_t value = 0xFFFFFFFF;
  Guarded([&] {
    const auto at = static_cast<std::uint16_t>(port);
    value = size == 4 ? platform_.ReadPort32(at) : platform_.ReadPort8(at);
  });
  return value;
}

void Session::Out(std::uint32_t port, int size, std::uint32_t value) {
  if (stopped_) return;
  // Only 8-bit port writes are handed to the platform.
  if (size != 1) {
    Stop("an out of " + std::to_string(size * 8) + " bits to port " + Hex(port) + " at " +
         Where(Reg(UC_X86_REG_RIP)));
    return;
  }
  Guarded([&] {
    platform_.WritePort8(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value));
  });
}

// Called only when the entry point reached the return trap. The kept registers are checked first,
// then RSP and then DF, and only the first problem is reported.
void Session::CheckReturn(std::uint64_t entryRsp) {
  for (const KeptRegister &kept : kKeptRegisters) {
    if (Reg(kept.id) != kept.value) {
      Stop(std::string("the entry point returned with ") + kept.name +
           " changed, which the x64 calling convention has a callee keep");
      return;
    }
  }
  // The return has popped the 8-byte return address that Run placed at entryRsp.
  if (Reg(UC_X86_REG_RSP) != entryRsp + 8) {
    Stop("the entry point returned with RSP " + Hex(Reg(UC_X86_REG_RSP)) + " instead of " +
         Hex(entryRsp + 8));
  } else if (Reg(UC_X86_REG_EFLAGS) & kRflagsDf) {
    Stop("the entry point returned with the direction flag set");
  }
}

// The number of whole entries between the table's RVA and the image's end, capped by the
// ProbeTableSlots byte when the map names it inside the image. With a 0x3000-byte image, the table
// at 0x2F00 and 16-byte entries, that is 16; a slots byte of 4 gives 4. The byte is read from the
// loaded copy, so patches to emulated memory do not change it. A table RVA past the end gives 0.
std::size_t Session::ProbeTableSlots() const {
  const std::uint64_t size = image_.loaded.memory.size();
  const std::size_t fit =
      (size - std::min<std::uint64_t>(size, image_.probeTableRva)) / sizeof(ProbeEntry);
  if (!image_.probeTableSlotsRva || *image_.probeTableSlotsRva >= size) return fit;
  return std::min<std::size_t>(fit, image_.loaded.memory[*image_.probeTableSlotsRva]);
}

// The patches go on in three passes: one entry copied into every slot, then single-byte patches,
// then the tail after the table. A later pass overwrites an earlier one.
void Session::PatchProbeTable() {
  const std::size_t slots = ProbeTableSlots();
  const std::size_t tableBytes = slots * sizeof(ProbeEntry);
  if (const std::vector<std::uint8_t> &entry = platform_.probeTableEverySlot; !entry.empty()) {
    // The every-slot entry must be exactly one entry's size, or the run fails before it starts.
    if (entry.size() != sizeof(ProbeEntry)) {
      throw std::runtime_error("an entry for every slot is not one entry's bytes");
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
      uc_mem_write(uc_, image_.loaded.base + image_.probeTableRva + slot * sizeof(ProbeEntry),
                   entry.data(), entry.size());
    }
  }
  for (const auto &[offset, byte] : platform_.probeTablePatch) {
    // A byte patch at or past the table's end is placed through file offsets, as the tail is.
    if (offset >= tableBytes) {
      PatchPastTheTable(offset, byte);
      continue;
    }
    uc_mem_write(uc_, image_.loaded.base + image_.probeTableRva + offset, &byte, 1);
  }
  for (std::size_t at = 0; at < platform_.probeTableTail.size(); ++at) {
    PatchPastTheTable(tableBytes + at, platform_.probeTableTail[at]);
  }
}

// A value longer than the table, as a firmware build patches it: its patcher
// writes the file's bytes that follow the table and refuses only a value that
// runs past the file's end. A loader then places what it places of them.
void Session::PatchPastTheTable(std::size_t offset, std::uint8_t byte) {
  const PeImage &headers = image_.loaded.headers;
  const std::optional<std::uint32_t> table = FileOffsetOfRva(headers, image_.probeTableRva);
  if (!table) throw std::runtime_error("the probe table has no bytes in the image file");
  // The limit is the file bytes from the table's start to the file's end. With the table at file
  // offset 0x400 in a 0x1000-byte file, offset 0xC00 is refused.
  if (offset >= image_.fileSize - *table) {
    throw std::runtime_error("a patch at offset " + std::to_string(offset) +
                             " of the probe table runs past the end of the image file, " +
                             std::to_string(image_.fileSize - *table) +
                             " bytes from the table's start; a firmware build refuses it");
  }
  const std::optional<std::uint32_t> rva =
      RvaOfFileOffset(headers, static_cast<std::uint32_t>(*table + offset));
  if (rva) uc_mem_write(uc_, image_.loaded.base + *rva, &byte, 1);
}

// As a firmware build patches the image file; the value's bytes are file
// bytes of read-only data, so patching the loaded image is the same.
sim::PlatformValues Session::PatchPlatformValues() {
  sim::PlatformValues values = image_.builtValues;
  for (const auto &[name, value] : platform_.platformValuesPatch) {
    const auto rva = image_.platformValueRvas.find(name);
    if (rva == image_.platformValueRvas.end() || !sim::SetPlatformValue(values, name, value)) {
      throw std::runtime_error(image_.name + " holds no platform value " + name + " to patch");
    }
    const std::uint64_t stored = *sim::GetPlatformValue(values, name);
    uc_mem_write(uc_, image_.loaded.base + rva->second, &stored,
                 sim::FindPlatformValue(name)->bytes);
  }
  return values;
}

// The slots up to and including the terminator, or all of them.
std::vector<ProbeEntry> Session::ReadProbeTable() {
  std::vector<ProbeEntry> table;
  for (std::size_t slot = 0; slot < ProbeTableSlots(); ++slot) {
    ProbeEntry entry;
    uc_mem_read(uc_, image_.loaded.base + image_.probeTableRva + slot * sizeof(ProbeEntry), &entry,
                sizeof entry);
    table.push_back(entry);
    // The terminator entry is kept in the result before the loop ends.
    if (entry.ControllerIndex == ProbeTableEnd) break;
  }
  return table;
}

// The order matters: the image is loaded and patched before the firmware is built, the hooks are
// added before emulation starts, and the table is read before entry so it shows the patches.
RunResult Session::Run() {
  LoadImage();
  PatchProbeTable();
  const sim::PlatformValues values = PatchPlatformValues();
  // The platform is told where the loaded image lies in memory.
  platform_.loadedImageBase = image_.loaded.base;
  platform_.loadedImageEnd = image_.loaded.base + image_.loaded.memory.size();
  Map(kFirmwareMemoryBase, kFirmwareMemorySize, UC_PROT_READ | UC_PROT_WRITE);
  Map(kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE);
  Map(kTrapPage, kPage, UC_PROT_READ | UC_PROT_WRITE);
  // The trap page is filled with one byte value and made read-and-execute only; a store into it
  // goes to RefuseAccess.
  const std::vector<std::uint8_t> halts(kPage, 0xF4);
  uc_mem_write(uc_, kTrapPage, halts.data(), halts.size());
  uc_mem_protect(uc_, kTrapPage, kPage, UC_PROT_READ | UC_PROT_EXEC);

  memory_ = std::make_unique<EmulatedMemory>(uc_, kFirmwareMemoryBase, kFirmwareMemorySize);
  // Slot i's trap is kTrapPage + 16 * i, handed to the firmware for its boot-services table, so
  // each call through a slot lands on its own trap.
  std::array<std::uint64_t, sim::kBootServiceSlots> services{};
  for (std::size_t slot = 0; slot < services.size(); ++slot) {
    services[slot] = kTrapPage + slot * kServiceTrapSpacing;
  }
  firmware_ = std::make_unique<sim::Firmware>(platform_, *memory_, services);

  Hook(UC_HOOK_CODE, reinterpret_cast<void *>(&OnCode));
  Hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&OnMemory));
  Hook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(&OnUnmapped));
  Hook(UC_HOOK_MEM_PROT, reinterpret_cast<void *>(&OnProtection));
  Hook(UC_HOOK_INTR, reinterpret_cast<void *>(&OnInterrupt));
  uc_hook in, out;
  // Port I/O hooks name the instruction they watch, so they are added directly rather than through
  // Hook.
  if (uc_hook_add(uc_, &in, UC_HOOK_INSN, reinterpret_cast<void *>(&OnIn), this, 1, 0,
                  UC_X86_INS_IN) != UC_ERR_OK ||
      uc_hook_add(uc_, &out, UC_HOOK_INSN, reinterpret_cast<void *>(&OnOut), this, 1, 0,
                  UC_X86_INS_OUT) != UC_ERR_OK) {
    throw std::runtime_error("cannot hook port input and output");
  }

  // The firmware's call: image handle and system table in RCX and RDX, the
  // return address on a 16-byte aligned stack above 32 bytes of home space.
  const std::uint64_t entryRsp = kStackBase + kStackSize - 64 - 8;
  const std::uint64_t returnAddress = kReturnTrap;
  uc_mem_write(uc_, entryRsp, &returnAddress, sizeof returnAddress);
  SetReg(UC_X86_REG_RSP, entryRsp);
  SetReg(UC_X86_REG_RCX, firmware_->ImageHandle());
  SetReg(UC_X86_REG_RDX, firmware_->SystemTableAddress());
  // Each kept register starts at its value, so CheckReturn can tell whether the image restored it.
  for (const KeptRegister &kept : kKeptRegisters) SetReg(kept.id, kept.value);
  SetReg(UC_X86_REG_EFLAGS, kRflagsAlwaysOne | (platform_.interruptsEnabled ? kRflagsIf : 0));

  RunResult result;
  result.settingsBefore = firmware_->SettingsBlockAtStart();
  result.probeTableBefore = ReadProbeTable();
  result.probeTableRva = image_.probeTableRva;
  result.moduleVariables = image_.moduleVariables;
  result.platformValues = values;
  result.interruptsEnabledAtEntry = platform_.interruptsEnabled;
  // Inside a hook, the platform's abort handler throws RunAborted, which Guarded catches. The
  // handler is cleared afterwards so no throw can come outside this run.
  platform_.SetAbortHandler([](const std::string &reason) { throw sim::RunAborted{reason}; });
  // No timeout and no instruction count: the budget is enforced in Execute, and emulation ends at
  // kReturnTrap or on Stop.
  const uc_err error = uc_emu_start(uc_, image_.loaded.EntryPoint(), kReturnTrap, 0, 0);
  platform_.SetAbortHandler(nullptr);

  const std::uint64_t rip = Reg(UC_X86_REG_RIP);
  // An emulator error is reported only if no hook stopped the run first; a stop away from the
  // return trap is a failure; only a clean return is checked.
  if (!stopped_ && error != UC_ERR_OK) {
    Stop(std::string("the emulator stopped: ") + uc_strerror(error) + " at " + Where(rip));
  } else if (!stopped_ && rip != kReturnTrap) {
    Stop("the emulator stopped at " + Where(rip));
  } else if (!stopped_) {
    CheckReturn(entryRsp);
  }
  result.returned = !stopped_;
  result.failure = failure_;
  // RAX is the entry point's status only when it returned.
  if (result.returned) result.status = Reg(UC_X86_REG_RAX);
  result.interruptsEnabledAtReturn = platform_.interruptsEnabled;
  result.settingsAfter = firmware_->SettingsBlockNow();
  result.probeTableAfter = ReadProbeTable();
  result.memoryWritesObserved = true;
  result.memoryWrites = std::move(writes_);
  result.deviceAccessSites.assign(deviceAccessSites_.begin(), deviceAccessSites_.end());
  return result;
}

// Each Run builds a fresh Session with its own engine, so nothing in emulated memory carries from
// one run to the next. The session refers to this object's image_ and options_.
class ImageTarget : public Target {
 public:
  ImageTarget(ShippedImage image, const ImageTargetOptions &options)
      : image_(std::move(image)), options_(options) {}

  std::string Name() const override { return "image"; }
  const sim::PlatformValues &BuiltValues() const override { return image_.builtValues; }

  RunResult Run(sim::Platform &platform) override {
    Session session(image_, platform, options_);
    return session.Run();
  }

 private:
  ShippedImage image_;
  ImageTargetOptions options_;
};

}  // namespace

// Loads the PE at kImageLoadBase and checks that it ends before firmware memory. ProbeTable must
// be named in the map; the module variables and ProbeTableSlots are taken only where the map names
// them.
std::unique_ptr<Target> MakeImageTarget(const std::vector<std::uint8_t> &imageFile,
                                        const std::string &mapText, const std::string &name,
                                        const ImageTargetOptions &options) {
  std::string error;
  auto loaded = LoadPe(imageFile, kImageLoadBase, &error);
  if (!loaded) throw std::runtime_error(name + ": " + error);
  // The image must fit between its load base and firmware memory, so AreaOf never finds it
  // overlapping firmware memory.
  if (loaded->memory.size() > kFirmwareMemoryBase - kImageLoadBase) {
    throw std::runtime_error(name + ": the image is too large for the runner's memory layout");
  }
  const auto probeTable = SymbolRva(mapText, "ProbeTable");
  if (!probeTable) throw std::runtime_error(name + ": the linker map does not name ProbeTable");
  std::vector<RunResult::ModuleVariable> variables;
  for (const ModuleVariableName &variable : kModuleVariables) {
    if (const auto rva = SymbolRva(mapText, variable.name)) {
      variables.push_back({variable.name, *rva, variable.size});
    }
  }
  std::map<std::string, std::uint32_t> valueRvas = PlatformValueRvas(mapText);
  // The built platform values are read from the file's own bytes at the map's RVAs.
  const sim::PlatformValues built = PlatformValuesInImage(imageFile, loaded->headers, valueRvas);
  return std::make_unique<ImageTarget>(
      ShippedImage{name, std::move(*loaded), imageFile.size(), *probeTable,
                   SymbolRva(mapText, "ProbeTableSlots"), std::move(variables),
                   std::move(valueRvas), built},
      options);
}


// Reads the image and the linker map beside it and requires the map to match the image's headers
// before building the target.
std::unique_ptr<Target> MakeImageTarget(const std::string &imagePath,
                                        const ImageTargetOptions &options) {
  // Passing an error_code keeps these filesystem checks from throwing; a failed check reads as
  // false.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(imagePath, ignored)) {
    throw std::runtime_error(
        "cannot read the image " + imagePath +
        (std::filesystem::exists(imagePath, ignored) ? ": not a file" : ": no such file"));
  }
  const std::vector<std::uint8_t> file = ReadFileBytes(imagePath);
  const PeImage headers = HeadersOf(file, imagePath);
  const std::string mapPath = MapPathOf(imagePath);
  std::ifstream in(mapPath);
  if (!in) {
    throw std::runtime_error("cannot read the linker map " + mapPath +
                             ": an image runs with the map its build wrote beside it");
  }
  std::stringstream map;
  map << in.rdbuf();
  // A map that does not match the headers stops the target from being built, with the reason
  // MapMismatch gives.
  if (const auto mismatch = MapMismatch(map.str(), headers)) {
    throw std::runtime_error(mapPath + " is not the linker map of " + imagePath + ": " + *mismatch +
                             ". An image runs with the map its own build wrote beside it");
  }
  return MakeImageTarget(file, map.str(), imagePath, options);
}

}  // namespace runner
