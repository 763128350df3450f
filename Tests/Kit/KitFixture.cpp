// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "KitFixture.h"

#include <cstdlib>

// Implements the fake boot services behind KitTest and swaps them in for the global tables. The
// services are plain function pointers without a context, so they find their state through
// Current, which the constructor sets and the destructor clears; only one fixture can be live at a
// time. The constructor saves the globals before replacing them, and the destructor checks the
// pool balance and then restores them. Calling a fake that uses Current outside a fixture's
// lifetime would dereference null.
KitTest *KitTest::Current = nullptr;

namespace {

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // Counted only once the allocation has succeeded, so the balance matches the buffers handed out.
  KitTest::Current->LiveAllocations++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  KitTest::Current->LiveAllocations--;
  return EFI_SUCCESS;
}

// The event handle is its index in the record, plus one.
EFI_STATUS EFIAPI FakeCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *, EFI_EVENT *Event) {
  auto &Events = KitTest::Current->Events;
  // Entries are appended and not removed, so a handle stays valid as an index after its event is
  // closed.
  Events.push_back({Type, Tpl, Notify, false});
  *Event = reinterpret_cast<EFI_EVENT>(Events.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeCloseEvent(EFI_EVENT Event) {
  auto &Events = KitTest::Current->Events;
  const size_t Index = reinterpret_cast<size_t>(Event);
  // Handle 1 is entry 0. Null, a handle beyond the record and a second close are refused, so a
  // double close shows up as an error.
  if (Index == 0 || Index > Events.size() || Events[Index - 1].Closed) return EFI_INVALID_PARAMETER;
  Events[Index - 1].Closed = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if (*Protocol == gEfiSmmBase2ProtocolGuid && KitTest::Current->SmmBase2 != nullptr) {
    *Interface = KitTest::Current->SmmBase2;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
  // Stores a copy of the text, because the caller's buffer may be gone when the test looks.
  KitTest::Current->ConOutStrings.emplace_back(String);
  return EFI_SUCCESS;
}

}  // namespace

KitTest::KitTest() : mSavedImageHandle(gImageHandle), mSavedST(gST), mSavedBS(gBS), mSavedRT(gRT) {
  Current = this;
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.Hdr.HeaderSize = sizeof(BootServices);
  BootServices.AllocatePool = FakeAllocatePool;
  BootServices.FreePool = FakeFreePool;
  BootServices.CreateEvent = FakeCreateEvent;
  BootServices.CloseEvent = FakeCloseEvent;
  BootServices.LocateProtocol = FakeLocateProtocol;
  RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  ConOut.OutputString = FakeOutputString;
  SystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable.Hdr.HeaderSize = sizeof(SystemTable);
  SystemTable.ConOut = &ConOut;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  gImageHandle = reinterpret_cast<EFI_HANDLE>(0x1000);
  gST = &SystemTable;
  gBS = &BootServices;
  gRT = &RuntimeServices;
}

KitTest::~KitTest() {
  // Derived fixtures are destroyed before this runs, so whatever they free counts towards the
  // balance.
  EXPECT_EQ(LiveAllocations, 0u) << "pool leaked";
  gImageHandle = mSavedImageHandle;
  gST = mSavedST;
  gBS = mSavedBS;
  gRT = mSavedRT;
  Current = nullptr;
}

void KitTest::SetConfigurationTable(std::vector<EFI_CONFIGURATION_TABLE> Entries) {
  // The member must own the entries before the table takes its pointer, which stays valid only
  // until the vector changes again.
  ConfigurationTable = std::move(Entries);
  SystemTable.NumberOfTableEntries = ConfigurationTable.size();
  SystemTable.ConfigurationTable = ConfigurationTable.data();
}
