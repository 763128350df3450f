// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <cstdio>

#include "PlatformImpl.h"

namespace sim {

namespace {

// Set by each Boot, so with several Platform objects the one that booted last is current. The
// destructor clears it only when it still points to the object being destroyed.
Platform *gCurrent = nullptr;

// The driver's lifetime state, as a fresh image starts with it.
void ResetDriverState() {
  // Assigning fresh values forgets the old pointers without freeing them, so Boot reads
  // gPlatformState.Trace for its leak check before it comes here.
  gPlatformState = PlatformState{};
  gRequestsState = RequestsState{};
  gRemoteAssistanceState = RemoteAssistanceState{};
}

constexpr EFI_GUID gEfiSimpleTextOutProtocolGuid = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct KnownGuid {
  const EFI_GUID *Guid;
  const char *Name;
};
// GuidName scans from the top and takes the first match; a GUID missing here still gets a usable
// name, its text form from GuidText.
const KnownGuid KNOWN_GUIDS[] = {
    {&gManageabilityBootDxeFileGuid, "ManageabilityBootDxe"},
    {&gManageabilityBootActionProtocolGuid, "ManageabilityBootActionProtocol"},
    {&gBootUiProtocolGuid, "BootUiProtocol"},
    {&gManageabilityPolicyHobGuid, "ManageabilityPolicyHob"},
    {&gManageabilityStateHobGuid, "ManageabilityStateHob"},
    {&gEnginePciProtocolGuid, "EnginePciProtocol"},
    {&gSmmEnginePciProtocolGuid, "SmmEnginePciProtocol"},
    {&gEngineMessageProtocolGuid, "EngineMessageProtocol"},
    {&gManagementClientProtocolGuid, "ManagementClientProtocol"},
    {&gManagementClientGuid, "ManagementClient"},
    {&gManageabilityPolicyProtocolGuid, "ManageabilityPolicyProtocol"},
    {&gManageabilityDxeConfigGuid, "ManageabilityDxeConfig"},
    {&gPlatformRecordStoreProtocolGuid, "PlatformRecordStoreProtocol"},
    {&gGlobalResetGuid, "GlobalReset"},
    {&gSetting7LockHobGuid, "Setting7LockHob"},
    {&gSetting7LockProtocolGuid, "Setting7LockProtocol"},
    {&gEfiHobListGuid, "HobList"},
    {&gEfiSimpleFileSystemProtocolGuid, "SimpleFileSystem"},
    {&gEfiDevicePathProtocolGuid, "DevicePath"},
    {&gEfiFileInfoGuid, "FileInfo"},
    {&gEfiLoadedImageProtocolGuid, "LoadedImage"},
    {&gEfiStatusCodeRuntimeProtocolGuid, "StatusCodeRuntimeProtocol"},
    {&gEfiSmmBase2ProtocolGuid, "SmmBase2"},
    {&gEfiSimpleTextOutProtocolGuid, "SimpleTextOutput"},
};

}  // namespace

// Without printf: lookups name GUIDs at every call, and a boot makes thousands of them.
std::string GuidText(const EFI_GUID &Guid) {
  // The text is also the key of the FailLocate and SmmProtocols maps, so two different GUIDs must
  // never give the same string; fixed digit counts, leading zeros included, ensure that.
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string Text = "{";
  const auto Put = [&](uint64_t Value, int Digits) {
    // Highest digit first: Put(0x69C7, 4) shifts by 12, 8, 4 and 0 and appends "69C7".
    for (int Shift = (Digits - 1) * 4; Shift >= 0; Shift -= 4) Text += DIGITS[(Value >> Shift) & 15];
  };
  Put(Guid.Data1, 8);
  Text += '-';
  Put(Guid.Data2, 4);
  Text += '-';
  Put(Guid.Data3, 4);
  Text += '-';
  for (int I = 0; I < 8; ++I) {
    // The last eight bytes are split two and six, as in {387477C2-69C7-11D2-8E39-00A0C969723B}.
    if (I == 2) Text += '-';
    Put(Guid.Data4[I], 2);
  }
  Text += '}';
  return Text;
}

std::string GuidName(const EFI_GUID &Guid) {
  for (const KnownGuid &Known : KNOWN_GUIDS)
    if (*Known.Guid == Guid) return Known.Name;
  return GuidText(Guid);
}

Platform *CurrentPlatform() { return gCurrent; }

// Boot runs in the body, once every member exists, so a Platform is already booted when its
// constructor returns.
Platform::Platform(PlatformOptions TheOptions) : Options(TheOptions), mImpl(std::make_unique<Impl>(*this)) { Boot(); }

Platform::~Platform() {
  Files.EndBoot();
  Bus.Uninstall();
  // The driver state and the library globals are shared by the whole process. If another Platform
  // has booted since, they belong to it and must stay as they are.
  if (gCurrent == this) {
    gCurrent = nullptr;
    ResetDriverState();
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    gInSmm = FALSE;
    gSmst = nullptr;
  }
}

void Platform::Boot() {
  Impl &I = *mImpl;
  // A boot that nothing has used is set up again under the same number. The constructor makes boot
  // 1; a BootAndRun straight after it boots again but stays at 1, and since RunEntry sets Touched,
  // the following Boot becomes 2.
  const bool NewBoot = BootNumber == 0 || I.Touched;
  if (BootNumber > 0) {
    // Whatever went wrong in the boot that ends stays a problem of the test.
    Files.EndBoot();
    // The driver's trace handle and its Ops table are meant to stay allocated, so they are
    // excluded from the pool's findings. This has to come before Pool.Reset and ResetDriverState,
    // which discard what the check needs.
    std::set<const void *> Kept;
    if (gPlatformState.Trace != nullptr) {
      Kept.insert(gPlatformState.Trace);
      Kept.insert(gPlatformState.Trace->Ops);
    }
    std::vector<std::string> Found = Pool.Problems(Kept);
    Found.insert(Found.end(), I.BootProblems.begin(), I.BootProblems.end());
    // BootNumber has not been raised yet, so the prefix names the boot that is ending.
    for (const std::string &Problem : Found)
      I.EarlierProblems.push_back("boot " + std::to_string(BootNumber) + ": " + Problem);
  }
  Pool.Reset();
  I.BootProblems.clear();
  I.ClearDatabase();
  if (NewBoot) {
    BootNumber++;
    Timeline.SetBoot(BootNumber);
    Timeline.Add(EventKind::Note, "Boot", std::to_string(BootNumber));
  }

  gCurrent = this;
  Engine.MakeCurrent();
  ResetDriverState();

  Hobs.Clear();
  if (Options.PolicyHob) Hobs.AddPolicyHob(Options.PolicyHobFlags);
  if (Options.StateHob) Hobs.AddStateHob(Options.StateHobFlags);
  if (Options.Setting7LockHob) Hobs.AddSetting7LockHob();
  Bus.SetEnginePresent(Options.EnginePresent);
  Bus.Install();

  I.BuildTables();
  I.Quiet = true;
  I.LoadedImage = {};
  I.LoadedImage.Revision = 0x1000;
  I.LoadedImage.SystemTable = &I.St;
  I.LoadedImage.ImageCodeType = EfiBootServicesCode;
  I.LoadedImage.ImageDataType = EfiBootServicesData;
  I.Image = Install(gEfiLoadedImageProtocolGuid, &I.LoadedImage);
  I.St.ConsoleOutHandle = I.St.StandardErrorHandle = Install(gEfiSimpleTextOutProtocolGuid, Console.Protocol());
  // The CRC in a UEFI table header covers the table's fields, so it is computed after the console
  // handles are filled in.
  I.UpdateCrc();
  InstallPlatformProtocols(*this);
  Files.Publish(
      [this](const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle) { return Install(Guid, Interface, Handle); });

  gImageHandle = I.Image;
  gST = &I.St;
  gBS = &I.Bs;
  gRT = &I.Rt;
  // The library state (table pointers, SMM state) as the loaded image has it, so that driver
  // operations can be called directly; the event a constructor creates is closed again, so the
  // boot starts with no event open (RunEntry runs the constructors once more).
  const EFI_STATUS Status = ProcessLibraryConstructorList(I.Image, &I.St);
  ProcessLibraryDestructorList(I.Image, &I.St);
  I.Quiet = false;
  if (EFI_ERROR(Status)) Timeline.Add(EventKind::Note, "LibraryConstructors", "", StatusName(Status));
  // Cleared last, so that whatever the set-up above did does not count as use of this boot.
  I.Touched = false;
}

// Runs the driver's entry point on the current boot without starting a new one; calling it twice
// enters the driver twice in the same boot.
EFI_STATUS Platform::RunEntry() {
  mImpl->Touched = true;
  Timeline.Add(EventKind::Note, "RunEntry");
  const EFI_STATUS Status = _ModuleEntryPoint(mImpl->Image, &mImpl->St);
  Timeline.Add(EventKind::Note, "EntryReturned", StatusName(Status));
  return Status;
}

void Platform::InstallBootUi() {
  mImpl->Touched = true;
  Install(gBootUiProtocolGuid, Ui.Protocol());
}

// Returns false only if the lookup yields no protocol, for example because the entry point has not
// installed it; true says that the call returned, not that any action succeeded.
bool Platform::RunBootActions() {
  mImpl->Touched = true;
  auto *Protocol = static_cast<ManageabilityBootActionProtocol *>(Find(gManageabilityBootActionProtocolGuid));
  if (Protocol == nullptr) {
    Timeline.Add(EventKind::Note, "RunBootActions", "", "ManageabilityBootActionProtocol not installed");
    return false;
  }
  Timeline.Add(EventKind::Note, "RunBootActions");
  Protocol->RunBootActions();
  Timeline.Add(EventKind::Note, "BootActionsReturned");
  return true;
}

EFI_STATUS Platform::BootAndRun() {
  Boot();
  if (Options.BootUiBeforeEntry) InstallBootUi();
  const EFI_STATUS Status = RunEntry();
  // With the option off, the UI protocol appears only after the entry point has returned, so a
  // driver that needs it must cope with its late arrival. Either way it is there before the boot
  // actions run, and those are skipped if the entry point failed.
  if (!Options.BootUiBeforeEntry) InstallBootUi();
  if (!EFI_ERROR(Status)) RunBootActions();
  return Status;
}

EFI_HANDLE Platform::Install(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle) {
  std::vector<Impl::PendingNotify> Notify;
  if (EFI_ERROR(mImpl->InstallOne(&Handle, Guid, Interface, &Notify))) {
    AddProblem("Platform::Install of " + GuidName(Guid) + " on a bad handle or twice on one handle");
    return nullptr;
  }
  // Notifications are collected first and signalled only once the interface is in the database, so
  // a callback that looks the protocol up can find it.
  for (auto &N : Notify) mImpl->Signal(N.Event, N.Why);
  return Handle;
}

void Platform::Uninstall(const EFI_GUID &Guid) {
  // Removing an entry can invalidate the iterators of both inner loops, so each removal restarts
  // the search from the first handle. With the protocol on two handles that makes three passes,
  // the last finding nothing.
  for (bool Again = true; Again;) {
    Again = false;
    for (const auto &H : mImpl->Handles) {
      for (const auto &Entry : H->Protocols) {
        if (Entry.Guid == Guid) {
          mImpl->UninstallOne(H.get(), Guid, Entry.Pointer, true);
          Again = true;
          break;
        }
      }
      if (Again) break;
    }
  }
}

// Find also gives null for a protocol installed with a null interface, so the handles decide in
// that case.
bool Platform::IsInstalled(const EFI_GUID &Guid) const { return Find(Guid) != nullptr || !HandlesWith(Guid).empty(); }

VOID *Platform::Find(const EFI_GUID &Guid) const {
  // With several handles carrying the protocol, the oldest one wins, as Handles is in creation
  // order.
  for (const auto &H : mImpl->Handles)
    for (const auto &Entry : H->Protocols)
      if (Entry.Guid == Guid) return Entry.Pointer;
  return nullptr;
}

std::vector<EFI_HANDLE> Platform::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &H : mImpl->Handles)
    for (const auto &Entry : H->Protocols)
      if (Entry.Guid == Guid) {
        Out.push_back(H.get());
        break;
      }
  return Out;
}

void Platform::FailLocate(const EFI_GUID &Guid, EFI_STATUS Status) {
  // EFI_SUCCESS lifts a forced failure instead of storing one.
  if (Status == EFI_SUCCESS)
    mImpl->FailLocate.erase(GuidText(Guid));
  else
    mImpl->FailLocate[GuidText(Guid)] = Status;
}

void Platform::ScriptCallResult(std::string Service, std::optional<EFI_GUID> Guid, uint64_t Nth, bool From,
                                EFI_STATUS Status) {
  // Nth = 3 with From set makes the third and every later matching call return Status; without
  // From only the third does.
  mImpl->CallScripts.push_back({std::move(Service), Guid, FaultRule{Nth, From}, Status});
}

void Platform::ClearCallResults() { mImpl->CallScripts.clear(); }

void Platform::InstallSmm(const EFI_GUID &Guid, VOID *Interface) { mImpl->SmmProtocols[GuidText(Guid)] = Interface; }

size_t Platform::OpenEvents() const { return mImpl->Events.size(); }

std::vector<std::string> Platform::Problems() const {
  std::vector<std::string> Out = mImpl->EarlierProblems;
  // The trace handle and its operations table live for the rest of the boot by design.
  std::set<const void *> Kept;
  // gPlatformState describes this platform's driver only while this platform is current; otherwise
  // its trace pointers say nothing about this pool.
  if (gCurrent == this && gPlatformState.Trace != nullptr) {
    Kept.insert(gPlatformState.Trace);
    Kept.insert(gPlatformState.Trace->Ops);
  }
  for (std::string &Problem : Pool.Problems(Kept)) Out.push_back(std::move(Problem));
  Out.insert(Out.end(), mImpl->BootProblems.begin(), mImpl->BootProblems.end());
  for (std::string &Problem : Files.Problems()) Out.push_back(std::move(Problem));
  return Out;
}

void Platform::AddProblem(std::string Problem) {
  // The timeline gets its copy first, because the next line moves the text away.
  Timeline.Add(EventKind::Note, "Problem", "", Problem);
  mImpl->BootProblems.push_back(std::move(Problem));
}

EFI_SYSTEM_TABLE *Platform::SystemTable() { return &mImpl->St; }

EFI_HANDLE Platform::ImageHandle() { return mImpl->Image; }

}  // namespace sim
