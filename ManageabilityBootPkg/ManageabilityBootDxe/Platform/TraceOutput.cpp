// SPDX-License-Identifier: BSD-2-Clause-Patent
// One-line trace messages in the MIPI SyS-T format on the platform trace window, one for
// every post code.
#include "Platform/Platform.h"

constinit PlatformState gPlatformState;

namespace {

// ---- The channel window ----
constexpr UINT32 TRACE_MASTER = 72;
constexpr UINT32 TRACE_CHANNEL = 14;
constexpr UINT32 CHANNELS_PER_MASTER = 128;
constexpr UINT32 CHANNEL_WINDOW_SIZE = 64;
constexpr UINT64 WINDOW_DATA = 0x00;
constexpr UINT64 WINDOW_HEADER = 0x10;
constexpr UINT64 WINDOW_DATA_18 = 0x18;
constexpr UINT64 WINDOW_END = 0x30;

// ---- Trace control byte: on only when not all-ones and bits 0 and 2 are set ----
constexpr UINT8 TRACE_CONTROL_UNSET = 0xFF;
constexpr UINT8 TRACE_CONTROL_ON = 0x05;

// ---- Handle and header ----
constexpr UINT32 HANDLE_FROM_POOL = 1u << 0;
// The tag starts at zero with bits 12-15 cleared and bits 16-23 set: origin unit 0, bits 16-22
// set and the GUID-present bit (23) set.
constexpr UINT32 TRACE_TAG = 0x00FF0000;
constexpr UINT32 TAG_ORIGIN_BITS = 0x00FF0000;  // when all set, the origin GUID is sent
constexpr UINT32 HEADER_TAG_KEPT = 0x00FFFF80;  // tag bits 7-23
constexpr UINT32 HEADER_STRING = 0x01000042;    // type 2 (string), severity 4, subtype 1
constexpr UINT32 HEADER_LENGTH_PRESENT = 1u << 9;
constexpr UINTN TRACE_TEXT_SIZE = 256;  // 255 characters and the terminator

// ---- Message record: header, origin GUID, payload length, payload pointer ----
constexpr UINT8 RECORD_HEADER = 0;
constexpr UINT8 RECORD_GUID = 4;
constexpr UINT8 RECORD_LENGTH = 20;
constexpr UINT8 RECORD_TEXT = 22;
constexpr UINTN RECORD_SIZE = 30;

// ---- Write program: steps of operation, record field, count (u16) ----
constexpr UINT8 OP_WRITE8 = 1;
constexpr UINT8 OP_WRITE16 = 2;
constexpr UINT8 OP_WRITE32 = 4;
constexpr UINT8 OP_WRITE64 = 8;
constexpr UINT8 OP_TEXT = 16;
constexpr UINT8 OP_END = 0xFF;
constexpr UINTN STEP_SIZE = 4;

enum WriteStep { STEP_ORIGIN_GUID, STEP_PAYLOAD_LENGTH, STEP_PAYLOAD, STEP_END, STEP_COUNT };
constexpr UINT8 WRITE_STEPS[STEP_COUNT][STEP_SIZE] = {
    {OP_WRITE64, RECORD_GUID, 2, 0},
    {OP_WRITE16, RECORD_LENGTH, 1, 0},
    {OP_TEXT, RECORD_TEXT, 0, 0},  // count = payload length, set per message
    {OP_END, 0, 0, 0},
};

// ---- Output operations on the handle's channel window ----
EFI_STATUS TraceInit(TraceHandle *Handle, const UINT32 *PlatformData) {
  Handle->Master = PlatformData[0];
  Handle->Channel = PlatformData[1];
  const UINT32 Window =
      PcdGet32(PcdTraceWindowBase) + (Handle->Master * CHANNELS_PER_MASTER + Handle->Channel) * CHANNEL_WINDOW_SIZE;
  Handle->WindowAddress = Window;
  return EFI_SUCCESS;
}
VOID TraceRelease(TraceHandle *) {}
VOID TraceWriteHeader(TraceHandle *Handle, UINT32 Value) { MmioWrite32(Handle->WindowAddress + WINDOW_HEADER, Value); }
VOID TraceWrite32At18(TraceHandle *Handle, UINT32 Value) { MmioWrite32(Handle->WindowAddress + WINDOW_DATA_18, Value); }
VOID TraceWrite8(TraceHandle *Handle, UINT8 Value) { MmioWrite8(Handle->WindowAddress + WINDOW_DATA, Value); }
VOID TraceWrite16(TraceHandle *Handle, UINT16 Value) { MmioWrite16(Handle->WindowAddress + WINDOW_DATA, Value); }
VOID TraceWrite32(TraceHandle *Handle, UINT32 Value) { MmioWrite32(Handle->WindowAddress + WINDOW_DATA, Value); }
VOID TraceWrite64(TraceHandle *Handle, UINT64 Value) { MmioWrite64(Handle->WindowAddress + WINDOW_DATA, Value); }
VOID TraceWrite8At10(TraceHandle *Handle, UINT8 Value) { MmioWrite8(Handle->WindowAddress + WINDOW_HEADER, Value); }
VOID TraceEndMessage(TraceHandle *Handle) { MmioWrite32(Handle->WindowAddress + WINDOW_END, 0); }

constexpr TraceOutputOps TRACE_OUTPUT_OPS = {
    TraceInit,    TraceRelease, RunWriteProgram, TraceWriteHeader, TraceWrite32At18, TraceWrite8,
    TraceWrite16, TraceWrite32, TraceWrite64,    TraceWrite8At10,  TraceEndMessage,  nullptr,
};

// The payload in 8-byte pieces, then a 4-, 2- and 1-byte piece as the remainder needs, each
// read in memory order so that the text reaches the window in its own byte order.
VOID WriteTracePayload(TraceHandle *Handle, const UINT8 *Text, UINT32 Count) {
  const TraceOutputOps *Ops = Handle->Ops;
  for (; Count >= 8; Count -= 8, Text += 8) Ops->Write64(Handle, ReadUnaligned64(Text));
  if (Count >= 4) {
    Ops->Write32(Handle, ReadUnaligned32(Text));
    Text += 4;
    Count -= 4;
  }
  if (Count >= 2) {
    Ops->Write16(Handle, ReadUnaligned16(Text));
    Text += 2;
    Count -= 2;
  }
  if (Count >= 1) Ops->Write8(Handle, *Text);
}

}  // namespace

VOID RunWriteProgram(TraceHandle *Handle, const UINT8 *Program, const UINT8 *Record) {
  const TraceOutputOps *Ops = Handle->Ops;
  Ops->WriteHeader(Handle, ReadUnaligned32(Record + RECORD_HEADER));
  for (const UINT8 *Step = Program; Step[0] != OP_END; Step += STEP_SIZE) {
    const UINT8 *Field = Record + Step[1];
    const UINT32 Count = ReadUnaligned16(Step + 2);
    // Item stays below a 16-bit Count and the factors are at most 8: the offsets fit 32 bits.
    // NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
    switch (Step[0]) {
      case OP_WRITE8:
        for (UINT32 Item = 0; Item < Count; Item++) Ops->Write8(Handle, Field[Item]);
        break;
      case OP_WRITE16:
        for (UINT32 Item = 0; Item < Count; Item++) Ops->Write16(Handle, ReadUnaligned16(Field + Item * 2));
        break;
      case OP_WRITE32:
        for (UINT32 Item = 0; Item < Count; Item++) Ops->Write32(Handle, ReadUnaligned32(Field + Item * 4));
        break;
      case OP_WRITE64:
        for (UINT32 Item = 0; Item < Count; Item++) Ops->Write64(Handle, ReadUnaligned64(Field + Item * 8));
        break;
      case OP_TEXT:
        WriteTracePayload(Handle, reinterpret_cast<const UINT8 *>(static_cast<UINTN>(ReadUnaligned64(Field))), Count);
        break;
      default: break;
    }
    // NOLINTEND(bugprone-implicit-widening-of-multiplication-result)
  }
  Ops->EndMessage(Handle);
}

VOID WriteTraceString(TraceHandle *Handle, UINT16 Length, const CHAR8 *Text) {
  UINT8 Record[RECORD_SIZE] = {};
  UINT8 Program[STEP_COUNT * STEP_SIZE] = {};
  UINTN ProgramLength = 0;
  const auto AddStep = [&](WriteStep Which) {
    UINT8 *Step = Program + ProgramLength;
    CopyMem(Step, WRITE_STEPS[Which], STEP_SIZE);
    ProgramLength += STEP_SIZE;
    return Step;
  };

  WriteUnaligned32(Record + RECORD_HEADER, (Handle->Tag & HEADER_TAG_KEPT) | HEADER_STRING | HEADER_LENGTH_PRESENT);
  if ((Handle->Tag & TAG_ORIGIN_BITS) == TAG_ORIGIN_BITS) {
    CopyMem(Record + RECORD_GUID, &Handle->Origin, sizeof(EFI_GUID));
    AddStep(STEP_ORIGIN_GUID);
  }
  WriteUnaligned16(Record + RECORD_LENGTH, Length);
  WriteUnaligned64(Record + RECORD_TEXT, reinterpret_cast<UINTN>(Text));
  AddStep(STEP_PAYLOAD_LENGTH);
  WriteUnaligned16(AddStep(STEP_PAYLOAD) + 2, Length);
  AddStep(STEP_END);

  Handle->Ops->WriteMessage(Handle, Program, Record);
}

TraceHandle *GetTraceHandle() {
  if (gPlatformState.Trace == nullptr) {
    TraceOutputOps *Ops = static_cast<TraceOutputOps *>(AllocateRuntimePool(sizeof(TraceOutputOps)));
    const BOOLEAN OpsFromPool = Ops != nullptr;
    if (!OpsFromPool) Ops = &gPlatformState.StaticTraceOps;
    ZeroMem(Ops, sizeof(*Ops));
    *Ops = TRACE_OUTPUT_OPS;

    TraceHandle *Handle = static_cast<TraceHandle *>(AllocateRuntimePool(sizeof(TraceHandle)));
    if (Handle != nullptr) {
      ZeroMem(Handle, sizeof(*Handle));
      Handle->Flags = HANDLE_FROM_POOL;
      Handle->Ops = Ops;
      const UINT32 PlatformData[2] = {TRACE_MASTER, TRACE_CHANNEL};
      Ops->Init(Handle, PlatformData);
    } else {
      // The static handle stays uninitialised: its window address 0 keeps tracing off for the
      // rest of the boot. Nothing refers to the operations table then, so it goes back.
      Handle = &gPlatformState.StaticTraceHandle;
      if (OpsFromPool) FreePool(Ops);
    }
    Handle->Tag = TRACE_TAG;
    CopyMem(&Handle->Origin, &gManageabilityBootDxeFileGuid, sizeof(EFI_GUID));
    gPlatformState.Trace = Handle;
  }
  return gPlatformState.Trace->WindowAddress != 0 ? gPlatformState.Trace : nullptr;
}

VOID EFIAPI TraceString(const CHAR8 *Format, ...) {
  CHAR8 Text[TRACE_TEXT_SIZE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Length = AsciiVSPrint(Text, sizeof(Text), Format, Marker);
  VA_END(Marker);
  if (Length == 0) return;

  const UINT8 Control = MmioRead8(PcdGet64(PcdTraceControlAddress));
  if (Control == TRACE_CONTROL_UNSET || (Control & TRACE_CONTROL_ON) != TRACE_CONTROL_ON) return;

  TraceHandle *Handle = GetTraceHandle();
  if (Handle == nullptr) return;
  WriteTraceString(Handle, static_cast<UINT16>(Length), Text);
}
