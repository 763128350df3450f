// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "HostBus.h"
#include "PlatformConfig.h"
#include "Sim/Platform.h"

namespace sim {

namespace {
// One segment spans 256 MiB: 256 buses of 32 devices with 8 functions of 4 KiB each.
constexpr uint64_t SEGMENT_SPAN = 1ULL << 28;
constexpr uint64_t PCIE_END = PLATFORM_PCIE_BASE + 2 * SEGMENT_SPAN;  // segments 0 and 1
constexpr uint32_t kTraceMaster = 72;
constexpr uint32_t kTraceChannel = 14;
// (72 * 128 + 14) * 64 is 0x90380. The cast keeps the low 32 bits after the bias is taken off, so
// a larger bias wraps to an address high in the 4 GiB range.
constexpr uint64_t TRACE_WINDOW =
    static_cast<uint32_t>((kTraceMaster * 128 + kTraceChannel) * 64 - PLATFORM_TRACE_WINDOW_BIAS);
constexpr uint64_t TRACE_WINDOW_SIZE = 0x40;
constexpr uint64_t TRACE_DATA_OFFSET = 0x00;
constexpr uint64_t TRACE_HEADER_OFFSET = 0x10;
constexpr uint64_t TRACE_END_OFFSET = 0x30;
constexpr uint64_t MAX_SPIN_STEP = 64;
constexpr uint32_t kPmTimerMask = 0xFFFFFF;

// Width is in bytes: 2 gives 0xFFFF. Widths of 8 and up are handled apart because shifting a
// 64-bit value by 64 is undefined.
uint64_t Ones(uint8_t Width) { return Width >= 8 ? ~0ULL : (1ULL << (Width * 8)) - 1; }

// Segment 1, bus 2, device 3, function 4 gives 0x1021C000. Each part is masked to its field, so
// segment 2 lands on segment 0. The result keys mOtherConfig and must match what ReadConfigDword
// cuts out of an address.
uint64_t FunctionOffset(const PciLocation &At) {
  return (static_cast<uint64_t>(At.Segment & 1) << 28) + (static_cast<uint64_t>(At.Bus & 0xFF) << 20) +
         (static_cast<uint64_t>(At.Device & 0x1F) << 15) + (static_cast<uint64_t>(At.Function & 7) << 12);
}

std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%0*" PRIX64, Digits, Value);
  return Text;
}

// These plain functions adapt the C-style callback table to the object: Context is the Bus pointer
// that the constructor stores last in mHostBus.
uint64_t CallIoRead(void *Context, UINT16 Port, UINT8 Width) {
  return static_cast<Bus *>(Context)->IoRead(Port, Width);
}
void CallIoWrite(void *Context, UINT16 Port, UINT8 Width, UINT64 Value) {
  static_cast<Bus *>(Context)->IoWrite(Port, Width, Value);
}
uint64_t CallMmioRead(void *Context, UINT64 Address, UINT8 Width) {
  return static_cast<Bus *>(Context)->MmioRead(Address, Width);
}
void CallMmioWrite(void *Context, UINT64 Address, UINT8 Width, UINT64 Value) {
  static_cast<Bus *>(Context)->MmioWrite(Address, Width, Value);
}
void CallCpuPause(void *Context) { static_cast<Bus *>(Context)->CpuPause(); }
void CallDebugMessage(void *Context, UINT64 ErrorLevel, const CHAR8 *Text) {
  static_cast<Bus *>(Context)->DebugMessage(ErrorLevel, Text);
}
}  // namespace

Bus::Bus(Clock &Clock, Timeline &Timeline) : mClock(Clock), mTimeline(Timeline) {
  mRegisters[ENGINE_FIRMWARE_STATUS1_REGISTER] = 0x90000255;
  mRegisters[ENGINE_FIRMWARE_STATUS2_REGISTER] = 0x00000000;
  mRegisters[ENGINE_FIRMWARE_STATUS3_REGISTER] = 0x00000030;
  mHostBus = {CallIoRead, CallIoWrite, CallMmioRead, CallMmioWrite, CallCpuPause, CallDebugMessage, this};
}

// gHostBus may still point at this object's table, so it is withdrawn before the table goes away.
Bus::~Bus() { Uninstall(); }

void Bus::SetEngineRegister(uint32_t Register, uint32_t Value) {
  // A source takes precedence in EngineRegister, so it has to go or it would hide the new value.
  // Registers are kept per dword: 0x42 is filed under 0x40.
  mSources.erase(Register & ~3u);
  mRegisters[Register & ~3u] = Value;
}

void Bus::ClearEngineRegister(uint32_t Register) {
  mSources.erase(Register & ~3u);
  mRegisters.erase(Register & ~3u);
}

uint32_t Bus::EngineRegister(uint32_t Register) const {
  if (!mEnginePresent) return 0xFFFFFFFF;
  const uint32_t Dword = Register & ~3u;
  // A source is called anew on each read and wins over a stored value; a register with neither
  // reads as all ones, like an absent engine.
  if (auto Source = mSources.find(Dword); Source != mSources.end()) return Source->second();
  auto It = mRegisters.find(Dword);
  return It == mRegisters.end() ? 0xFFFFFFFF : It->second;
}

void Bus::SetEngineRegisterSource(uint32_t Register, std::function<uint32_t()> Source) {
  mSources[Register & ~3u] = std::move(Source);
}

void Bus::MoveEngine(uint32_t Segment, uint32_t BusNumber, uint32_t Device, uint32_t Function) {
  // Engine registers are not keyed by location, so they move along; the old address then answers
  // from mOtherConfig.
  mLocation = {Segment, BusNumber, Device, Function};
}

void Bus::SetConfigRegister(const PciLocation &At, uint32_t Register, uint32_t Value) {
  mOtherConfig[{FunctionOffset(At), Register & ~3u}] = Value;
}

uint32_t Bus::ReadConfigDword(uint64_t Offset) const {
  const uint64_t Function = Offset & ~0xFFFULL;
  const uint32_t Register = static_cast<uint32_t>(Offset & 0xFFC);
  // While the engine is present it hides whatever SetConfigRegister stored at the same location.
  // Offset 0xB0042 splits into function 0xB0000 and register 0x40.
  if (mEnginePresent && Function == FunctionOffset(mLocation)) return EngineRegister(Register);
  auto It = mOtherConfig.find({Function, Register});
  return It == mOtherConfig.end() ? 0xFFFFFFFF : It->second;
}

uint64_t Bus::PmTimerRead() {
  mPmTimerReads++;
  const uint64_t Before = mClock.Units();
  const bool AfterPause = mAfterPause;
  // One CpuPause marks one read only, so the flag is taken and cleared here before a branch is
  // chosen.
  mAfterPause = false;
  if (mExactPmTimer) {
    mClock.AdvanceTicks(1);
  } else if (mInDelay) {
    DelayRead(AfterPause);
  } else {
    // Outside a delay, a read without a pause before it moves the clock 1 tick and resets the
    // step. Reads that each follow a pause move it 1, 2, 4 and so on up to 64 ticks, so a long
    // spin ends after few reads.
    mSpinStep = AfterPause ? mSpinStep : 1;
    mClock.AdvanceTicks(mSpinStep);
    if (AfterPause) mSpinStep = std::min(mSpinStep * 2, MAX_SPIN_STEP);
  }
  mTimeline.NoteTimerRead(Before);
  // The counter is 24 bits wide and wraps from 0xFFFFFF to 0, while the clock behind it keeps
  // counting.
  return mClock.PmTicks() & kPmTimerMask;
}

void Bus::BeginDelay(uint64_t DerivedTicks) {
  mDelayRecord = {DerivedTicks, {}, 0};
  mInDelay = true;
  mNextIsPoll = false;
  mPassOpen = false;
  mTicksDone = 0;
}

// Closes the last pass, which no later first read would close. The reference points into this Bus
// and its record is overwritten by the next BeginDelay.
const Bus::DelayRecord &Bus::EndDelay() {
  if (mInDelay) ClosePass();
  mInDelay = false;
  return mDelayRecord;
}

void Bus::ClosePass() {
  if (!mPassOpen) return;
  const uint64_t Took = mLastRead - mPassStart;
  mDelayRecord.PassTicks.push_back(Took);
  // The tick by which a pass overshoots is not credited: a pass of 100 ticks ends at 101 and adds
  // 100. Zero is kept apart so that the subtraction cannot wrap.
  mTicksDone += Took == 0 ? 0 : Took - 1;
  mPassOpen = false;
}

// A read of the delay under way. Reads without a CpuPause before them come in pairs, a pass's
// first read and its first poll; a read after a CpuPause is a poll of the same pass.
void Bus::DelayRead(bool AfterPause) {
  mDelayRecord.Reads++;
  const bool Poll = AfterPause || mNextIsPoll;
  // Unpaused reads alternate: the first starts a pass, the second is its poll, the third starts
  // the next pass. A paused read is a poll and makes the next unpaused one a start.
  mNextIsPoll = !AfterPause && !mNextIsPoll;
  if (!Poll) {
    ClosePass();
    mClock.AdvanceTicks(1);
    mPassStart = mLastRead = mClock.PmTicks();
    mPassOpen = true;
    mFallbackStep = 0;
    return;
  }
  // A pass of N ticks ends at the first read 1 tick past N beyond its start.
  constexpr uint64_t PASS = 1ULL << 22, LONGEST = 1ULL << 23, FALLBACK_START = 64, FALLBACK_MAX = 1ULL << 16;
  const uint64_t Now = mClock.PmTicks();
  // What the finished passes have left of the delay, held at 0 once they cover it.
  const uint64_t Rest = mDelayRecord.DerivedTicks > mTicksDone ? mDelayRecord.DerivedTicks - mTicksDone : 0;
  uint64_t Next = UINT64_MAX;
  // Jumps to the nearest possible end of the pass that is still ahead. For 5000000 derived ticks
  // the first poll goes to 805697 past the start, since 5000000 % 4194304 is 805696; if the caller
  // keeps polling, the next goes to 4194305.
  for (const uint64_t Ticks : {Rest % PASS, PASS, Rest}) {
    const uint64_t End = mPassStart + Ticks + 1;
    if (Ticks < LONGEST && End > Now) Next = std::min(Next, End);
  }
  // With all candidate ends behind, time still has to move or the caller would poll forever: the
  // steps are 64, 128 and so on up to 65536 ticks, starting over in each pass.
  if (Next == UINT64_MAX) {
    mFallbackStep = mFallbackStep == 0 ? FALLBACK_START : std::min(mFallbackStep * 2, FALLBACK_MAX);
    Next = Now + mFallbackStep;
  }
  // Reckoned in units, so the clock lands on the start of tick Next whatever fraction of a tick it
  // held before.
  mClock.AdvanceUnits(Next * Clock::UnitsPerTick - mClock.Units());
  mLastRead = mClock.PmTicks();
}

uint64_t Bus::IoRead(uint16_t Port, uint8_t Width) {
  // PM-timer reads are many (a busy wait polls it): the MicroSecondDelay events count them.
  if (Port == PLATFORM_ACPI_PM_TIMER_PORT) return PmTimerRead() & Ones(Width);
  // An access in between breaks the pairing of pause and timer read. The timer port returns above
  // this line because PmTimerRead needs the flag.
  mAfterPause = false;
  if (mTimeline.Detailed())
    mTimeline.Record(EventKind::Io, "IoRead", Hex(Port, 4), "unclaimed port: all ones",
                     JsonFields().Num("port", Port).Num("width", Width * 8u).Num("value", Ones(Width)).Take());
  return Ones(Width);
}

void Bus::IoWrite(uint16_t Port, uint8_t Width, uint64_t Value) {
  mAfterPause = false;
  Value &= Ones(Width);
  // Kept for each write, POST codes included, with the value already cut to its width.
  mPortWrites.push_back({Port, Width, Value});
  const std::string Fields = mTimeline.Detailed() ? JsonFields().Num("port", Port).Num("width", Width * 8u).Take() : "";
  if (Port == PLATFORM_POST_CODE_PORT) {
    const auto Code = static_cast<uint16_t>(Value);
    mPostCodes.push_back(Code);
    mTimeline.Add(EventKind::PostCode, "PostCode", Hex(Code, 4),
                  Width == 2 ? "" : std::to_string(Width * 8) + "-bit write", Fields);
    // Called last, so the callback finds the code already in mPostCodes and on the timeline.
    if (AfterPostCode) AfterPostCode(Code);
    return;
  }
  mTimeline.Add(EventKind::Note, "IoWrite", Hex(Port, 4) + ", " + Hex(Value, Width * 2),
                std::to_string(Width * 8) + "-bit write to an unclaimed port",
                mTimeline.Detailed() ? Fields + ",\"value\":" + std::to_string(Value) : "");
}

uint64_t Bus::MmioRead(uint64_t Address, uint8_t Width) {
  mAfterPause = false;
  uint64_t Value = 0;
  // Holds the last dword fetched, so a register source runs once per dword and not once per byte.
  // A 2-byte read at register 0x42 fetches 0x40 once and takes its upper two bytes. The start
  // value cannot match, as real dword offsets have their low two bits clear.
  uint64_t CachedDword = ~0ULL;
  uint32_t Cached = 0;
  for (uint8_t I = 0; I < Width; I++) {
    const uint64_t At = Address + I;
    uint8_t Byte = 0xFF;
    if (At >= PLATFORM_PCIE_BASE && At < PCIE_END) {
      const uint64_t Dword = (At - PLATFORM_PCIE_BASE) & ~3ULL;
      if (Dword != CachedDword) {
        CachedDword = Dword;
        Cached = ReadConfigDword(Dword);
      }
      Byte = static_cast<uint8_t>(Cached >> ((At & 3) * 8));
    } else if (At == PLATFORM_TRACE_CONTROL_ADDRESS) {
      Byte = ReadTraceControl();
    }
    Value |= static_cast<uint64_t>(Byte) << (I * 8);
  }
  if (mTimeline.Detailed()) RecordMmioRead(Address, Width, Value);
  return Value;
}

uint8_t Bus::ReadTraceControl() {
  if (!mTraceControlReads.empty()) {
    // Scripted values are handed out in order and the last one repeats: {1, 0} reads as 1, 0, 0.
    // Without a script the current mTraceControl is returned.
    mTraceControl = mTraceControlReads[std::min(mTraceControlRead, mTraceControlReads.size() - 1)];
    ++mTraceControlRead;
  }
  return mTraceControl;
}

void Bus::RecordMmioRead(uint64_t Address, uint8_t Width, uint64_t Value) {
  JsonFields F;
  F.Num("address", Address).Num("width", Width * 8u).Num("value", Value);
  if (Address >= PLATFORM_PCIE_BASE && Address < PCIE_END) {
    const uint64_t Offset = Address - PLATFORM_PCIE_BASE;
    // Undoes FunctionOffset: offset 0x1021C040 becomes 1/2/3/4 with register 0x040. The value was
    // read by the caller and is passed in, so recording never triggers a second read.
    const uint32_t Segment = static_cast<uint32_t>(Offset >> 28), BusNumber = (Offset >> 20) & 0xFF,
                   Device = (Offset >> 15) & 0x1F, Function = (Offset >> 12) & 7, Register = Offset & 0xFFF;
    F.Num("segment", Segment).Num("bus", BusNumber).Num("device", Device).Num("function", Function);
    F.Num("register", Register);
    char Where[48];
    std::snprintf(Where, sizeof Where, "%u/%u/%u/%u, 0x%03X, %u", Segment, BusNumber, Device, Function, Register,
                  Width * 8u);
    mTimeline.Record(EventKind::Pci, "ConfigRead", Where, Hex(Value, Width * 2), F.Take());
    return;
  }
  const char *What = Address == PLATFORM_TRACE_CONTROL_ADDRESS ? "trace control byte" : "unclaimed: all ones";
  mTimeline.Record(EventKind::Mmio, "MmioRead", Hex(Address, 8) + ", " + std::to_string(Width * 8u),
                   Hex(Value, Width * 2) + " (" + What + ")", F.Take());
}

void Bus::MmioWrite(uint64_t Address, uint8_t Width, uint64_t Value) {
  mAfterPause = false;
  Value &= Ones(Width);
  // The whole write must lie in the window: 4 bytes at offset 0x3C fit, 4 bytes at 0x3E do not and
  // are noted as unclaimed.
  if (Address >= TRACE_WINDOW && Address + Width <= TRACE_WINDOW + TRACE_WINDOW_SIZE) {
    if (mTimeline.Detailed())
      mTimeline.Record(EventKind::Mmio, "TraceWrite",
                       Hex(Address - TRACE_WINDOW, 2) + ", " + std::to_string(Width * 8u), Hex(Value, Width * 2),
                       JsonFields()
                           .Num("address", Address)
                           .Num("offset", Address - TRACE_WINDOW)
                           .Num("width", Width * 8u)
                           .Num("value", Value)
                           .Take());
    TraceWindowWrite(Address - TRACE_WINDOW, Width, Value);
    return;
  }
  // Configuration writes change no register here; SetEngineRegister and SetConfigRegister are the
  // ways to do that.
  const char *What = Address >= PLATFORM_PCIE_BASE && Address < PCIE_END ? "PCI configuration write ignored"
                                                                         : "write to an unclaimed address";
  mTimeline.Add(EventKind::Note, "MmioWrite", Hex(Address, 8) + ", " + Hex(Value, Width * 2),
                std::to_string(Width * 8) + "-bit " + What,
                mTimeline.Detailed()
                    ? JsonFields().Num("address", Address).Num("width", Width * 8u).Num("value", Value).Take()
                    : "");
}

void Bus::DebugMessage(uint64_t ErrorLevel, const char *Text) {
  // EDK II's error levels (MdePkg's DebugLib.h).
  const char *Level = ErrorLevel == 0x80000000   ? "DEBUG_ERROR"
                      : ErrorLevel == 0x00000040 ? "DEBUG_INFO"
                      : ErrorLevel == 0x00400000 ? "DEBUG_VERBOSE"
                                                 : "DEBUG_OTHER";
  // Trailing line ends are dropped from the displayed line only; the "text" field keeps the
  // message as it came.
  std::string Line(Text);
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
  mTimeline.Add(EventKind::Debug, "DebugPrint", Level, Line,
                JsonFields().Num("level", ErrorLevel).Text("level_name", Level).Text("text", Text).Take());
}

void Bus::CpuPause() {
  mCpuPauses++;
  mAfterPause = true;
}

// A message is a sequence of writes: 4 bytes at 0x10 open it with its header, writes at 0x00
// append data, a write at 0x30 closes it and has it parsed. Each write is logged in mTraceWrites
// first, even one that belongs to no message.
void Bus::TraceWindowWrite(uint64_t Offset, uint8_t Width, uint64_t Value) {
  mTraceWrites.push_back({Offset, Width, Value});
  if (Offset == TRACE_HEADER_OFFSET && Width == 4) {
    // A header that arrives while a message is open starts another one; the earlier keeps its raw
    // data and is not parsed.
    mTraceMessages.emplace_back();
    mTraceMessages.back().Header = static_cast<uint32_t>(Value);
    mTraceOpen = true;
    return;
  }
  if (!mTraceOpen) return;
  TraceMessage &M = mTraceMessages.back();
  if (Offset == TRACE_DATA_OFFSET) {
    for (uint8_t I = 0; I < Width; I++) M.Data.push_back(static_cast<uint8_t>(Value >> (I * 8)));
    return;
  }
  if (Offset != TRACE_END_OFFSET) return;
  mTraceOpen = false;
  size_t At = 0;
  bool Complete = true;
  // Two header bits tell what precedes the payload: bit 23 a 16-byte GUID, bit 9 a 16-bit length
  // after it.
  M.HasGuid = (M.Header & (1u << 23)) != 0;
  M.HasLength = (M.Header & (1u << 9)) != 0;
  if (M.HasGuid) {
    if (M.Data.size() >= sizeof(EFI_GUID))
      std::memcpy(&M.Origin, M.Data.data(), sizeof(EFI_GUID));
    else
      Complete = false;
    // At moves on even when the GUID is cut short, so 5 data bytes with bit 23 set leave the
    // payload empty and the message malformed.
    At += sizeof(EFI_GUID);
  }
  if (M.HasLength) {
    if (M.Data.size() >= At + 2)
      M.Length = static_cast<uint16_t>(M.Data[At] | (M.Data[At + 1] << 8));
    else
      Complete = false;
    At += 2;
  }
  if (At < M.Data.size()) M.Payload.assign(M.Data.begin() + static_cast<std::ptrdiff_t>(At), M.Data.end());
  // A stated length must equal the payload size exactly; without one, any payload size is
  // accepted.
  M.WellFormed = Complete && (!M.HasLength || M.Payload.size() == M.Length);
  std::string Detail = "header " + Hex(M.Header, 8);
  if (M.HasGuid) Detail += ", origin " + GuidName(M.Origin);
  if (!M.WellFormed) Detail += ", malformed (" + std::to_string(M.Data.size()) + " data bytes)";
  std::string Fields;
  if (mTimeline.Detailed()) {
    Fields =
        JsonFields()
            .Num("header", M.Header)
            .Text("data_hex", mTimeline.Hex(M.Data.data(), M.Data.size()))
            .Text("payload_hex", mTimeline.Hex(reinterpret_cast<const uint8_t *>(M.Payload.data()), M.Payload.size()))
            .Bool("well_formed", M.WellFormed)
            .Take();
  }
  mTimeline.Add(EventKind::Trace, "SysT", EscapeText(M.Payload), Detail, std::move(Fields));
}

void Bus::Install() { gHostBus = &mHostBus; }

}  // namespace sim

// The driver's MicroSecondDelay, seen from the platform (the host build links every call to it
// here, see CMakeLists.txt): the kit's TimerLib (ManageabilityBootPkg's AcpiPmTimerLib) runs as
// it stands on the simulated PM timer, which is told what the delay asks for so that its reads
// can jump ahead (Bus::BeginDelay); the event tells what the timer code did in its reads.
// Both sides keep TimerLib's calling convention (EFIAPI), as the kit declares it.
extern "C" UINTN EFIAPI __real__Z16MicroSecondDelaym(UINTN MicroSeconds);
extern "C" UINTN EFIAPI __wrap__Z16MicroSecondDelaym(UINTN MicroSeconds) {
  sim::Platform *P = sim::CurrentPlatform();
  // With no current platform there is no simulated timer to prepare, so the call goes straight
  // through.
  if (P == nullptr) return __real__Z16MicroSecondDelaym(MicroSeconds);
  const uint64_t Start = P->Clock.Units();
  // The PM timer runs at 3579545 Hz. Multiplying before dividing keeps the precision: 1000 us
  // become 3579 ticks.
  P->Bus.BeginDelay(static_cast<uint64_t>(MicroSeconds) * 3579545 / 1000000);
  const UINTN Returned = __real__Z16MicroSecondDelaym(MicroSeconds);
  // Must run before the early return below, or the bus would go on treating later timer reads as
  // part of this delay.
  const sim::Bus::DelayRecord &Delay = P->Bus.EndDelay();
  if (!P->Timeline.Detailed()) return Returned;
  const uint64_t Units = P->Clock.Units() - Start;
  std::string Passes = "[";
  for (const uint64_t Ticks : Delay.PassTicks) Passes += (Passes.size() > 1 ? "," : "") + std::to_string(Ticks);
  Passes += "]";
  // Recorded after the delay but stamped with its start time, which is the last argument.
  P->Timeline.Record(sim::EventKind::Stall, "MicroSecondDelay", std::to_string(MicroSeconds),
                     "took " + std::to_string(Units / sim::Clock::UnitsPerMicro) + " us",
                     sim::JsonFields()
                         .Num("requested_us", MicroSeconds)
                         .Num("derived_ticks", Delay.DerivedTicks)
                         .Num("took_us", Units / sim::Clock::UnitsPerMicro)
                         .Num("took_ticks", Units / sim::Clock::UnitsPerTick)
                         .Num("timer_reads", Delay.Reads)
                         .Num("passes", Delay.PassTicks.size())
                         .Json("pass_ticks", Passes)
                         .Num("returned", Returned)
                         .Take(),
                     Start / sim::Clock::UnitsPerMicro);
  return Returned;
}

namespace sim {

void Bus::Uninstall() {
  // Only the bus that is installed withdraws itself, so destroying an older one does not
  // disconnect a newer one.
  if (gHostBus == &mHostBus) gHostBus = nullptr;
}

}  // namespace sim
