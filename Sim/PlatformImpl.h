// SPDX-License-Identifier: BSD-2-Clause-Patent
// Inside the simulated platform: the tables, the protocol database and the events of one boot,
// and what outlives boots (problems of earlier boots, forced lookup failures). Sim only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/FaultRule.h"
#include "Sim/Platform.h"

namespace sim {

struct Platform::Impl {
  explicit Impl(Platform &Owner) : P(Owner) {}

  struct Interface {
    EFI_GUID Guid;
    VOID *Pointer;
  };
  struct HandleRec {
    uint64_t Number;
    std::vector<Interface> Protocols;
  };
  struct EventRec {
    uint64_t Number;
    UINT32 Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Function;
    VOID *Context;
  };
  struct Registration {
    EFI_GUID Guid;
    EventRec *Event;
    std::deque<HandleRec *> NewHandles;  // installs not yet returned by a lookup with this key
  };
  struct PendingNotify {
    EventRec *Event;
    std::string Why;
  };

  Platform &P;
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  std::vector<EFI_CONFIGURATION_TABLE> Config;
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  EFI_STATUS_CODE_PROTOCOL StatusCode{};
  EFI_SMM_BASE2_PROTOCOL SmmBase2{};
  EFI_SMM_SYSTEM_TABLE2 Smst{};
  EnginePciProtocol EnginePci{};
  EnginePciProtocol SmmEnginePci{};
  UINT64 Setting7Lock = 0;  // the lock protocol has no functions

  std::vector<std::unique_ptr<HandleRec>> Handles;  // in creation order
  std::map<const EventRec *, std::unique_ptr<EventRec>> Events;
  std::vector<std::unique_ptr<Registration>> Registrations;
  std::deque<PendingNotify> Pending;           // signalled at or below the running TPL
  std::map<std::string, VOID *> SmmProtocols;  // by GuidText
  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t NextNumber = 1;
  EFI_HANDLE Image = nullptr;
  bool Touched = false;  // a service was called in this boot
  bool Quiet = false;    // what setting up a boot installs and closes stays off the timeline

  std::map<std::string, EFI_STATUS> FailLocate;  // by GuidText; kept across boots
  // Scripted results of boot services: the Nth call (or every call from the Nth) of Service,
  // of one GUID when given, returns Status and has no effect. Counted from when it was set.
  struct CallScript {
    std::string Service;
    std::optional<EFI_GUID> Guid;
    FaultRule Rule;
    EFI_STATUS Status = EFI_DEVICE_ERROR;
  };
  std::vector<CallScript> CallScripts;
  std::deque<std::pair<EFI_GUID, std::string>> GuidFields;  // lookups' GUID members, rendered once
  std::optional<EFI_STATUS> ScriptedResult(const char *Service, const EFI_GUID *Guid);
  std::vector<std::string> BootProblems;     // this boot: unexpected calls, simulator findings
  std::vector<std::string> EarlierProblems;  // of the boots before

  // Tables and database.
  void BuildTables();
  void ClearDatabase();
  void UpdateCrc();
  HandleRec *FindHandle(EFI_HANDLE Handle) const;
  EFI_STATUS InstallOne(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Pointer, std::vector<PendingNotify> *Notify);
  EFI_STATUS UninstallOne(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Pointer, bool Record);
  std::vector<HandleRec *> Search(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, VOID *Key, EFI_STATUS *Status);
  const EFI_STATUS *ForcedFailure(const EFI_GUID *Guid) const;
  void Signal(EventRec *Event, std::string Why);
  void RunPending();
  void Unexpected(const char *Table, const char *Slot);
};

// Installs the platform's own protocols that the options ask for (PlatformProtocols.cpp).
void InstallPlatformProtocols(Platform &P);

}  // namespace sim
