// SPDX-License-Identifier: BSD-2-Clause-Patent
// Failures injected into the driver's own calls, by the simulator's rules: the Nth call of a
// boot service (of one protocol, when given), the Nth pool allocation (of a size range and pool
// type, when given) and the Nth file operation of a kind fail with the scenario's status and
// have no effect, counted as sim::FaultRule counts (Core/FaultRule.h) from the driver's start.
// The plan is filled by the scenario parser (ScenarioFile.h) in both builds; the wrappers that
// apply it (ArmDriverFaults) exist in the firmware build only. They sit in the boot-services
// table and in the file protocol of every volume the driver opens, and count a call only when
// its return address lies inside the driver's image, so the firmware's own calls pass
// untouched; that works whether the harness loads the driver or the DXE core dispatches it.
#pragma once

#include "Core/FaultRule.h"
#include "Uefi.h"

// The boot services a scenario can fail, and BootUiProtocol.ReadKey (the stand-ins' own).
enum DriverFaultService : UINT8 {
  FAULT_CREATE_EVENT,
  FAULT_INSTALL_MULTIPLE_PROTOCOL_INTERFACES,
  FAULT_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES,
  FAULT_REGISTER_PROTOCOL_NOTIFY,
  FAULT_LOCATE_PROTOCOL,
  FAULT_HANDLE_PROTOCOL,
  FAULT_LOCATE_HANDLE_BUFFER,
  FAULT_LOCATE_HANDLE,
  FAULT_READ_KEY,
  FAULT_SERVICE_COUNT
};

// File operations, in the simulator's order; FAULT_ANY_FILE_OPERATION counts them all.
enum DriverFaultFileOp : UINT8 {
  FAULT_OPEN_VOLUME,
  FAULT_OPEN,
  FAULT_CLOSE,
  FAULT_READ,
  FAULT_WRITE,
  FAULT_GET_POSITION,
  FAULT_SET_POSITION,
  FAULT_GET_INFO,
  FAULT_SET_INFO,
  FAULT_FLUSH,
  FAULT_DELETE,
  FAULT_FILE_OP_COUNT,
  FAULT_ANY_FILE_OPERATION = 0xFF
};

constexpr UINT32 DRIVER_FAULT_ROOM = 16;  // of each kind
constexpr UINT32 FAULT_ANY_POOL_TYPE = 0xFFFFFFFF;

struct CallFault {
  UINT8 Service = FAULT_CREATE_EVENT;
  BOOLEAN OfProtocol = FALSE;  // only the calls for Protocol count
  EFI_GUID Protocol = {};
  sim::FaultRule Rule;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
};

struct PoolFault {
  sim::FaultRule Rule;  // over the allocations that match
  UINT64 MinSize = 0;
  UINT64 MaxSize = ~0ULL;
  UINT32 PoolType = FAULT_ANY_POOL_TYPE;
};

struct FileFault {
  UINT8 Op = FAULT_ANY_FILE_OPERATION;
  sim::FaultRule Rule;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
};

struct DriverFaultPlan {
  CallFault Calls[DRIVER_FAULT_ROOM] = {};
  UINT32 CallCount = 0;
  PoolFault Pool[DRIVER_FAULT_ROOM] = {};
  UINT32 PoolCount = 0;
  FileFault Files[DRIVER_FAULT_ROOM] = {};
  UINT32 FileCount = 0;
};

// The names the scenario file uses ("CreateEvent", "Write", ...): the index, or the count when
// the name is unknown.
UINT8 DriverFaultServiceByName(const CHAR8 *Name, UINTN Length);
UINT8 DriverFaultFileOpByName(const CHAR8 *Name, UINTN Length);

// Counts a call of Service (for Protocol, which may be null) against the plan: TRUE, with the
// status of the first rule that fails it, when it fails. Every rule of the kind counts the call.
BOOLEAN DriverCallFails(DriverFaultPlan *Plan, UINT8 Service, const EFI_GUID *Protocol, EFI_STATUS *Status);

// Firmware only. Wraps the boot services the plan names (pool faults: AllocatePool and the
// buffer of LocateHandleBuffer; file faults: OpenVolume of every file system, and the file
// protocol of every handle the driver opens) for calls from [ImageBase, ImageBase + ImageSize).
// The plan must live as long as the wrappers.
EFI_STATUS ArmDriverFaults(DriverFaultPlan *Plan, const VOID *ImageBase, UINT64 ImageSize);
