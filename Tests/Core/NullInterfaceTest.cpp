// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lookups that succeed with a null interface: every protocol that the driver calls counts as not
// found then, and no call goes through the null pointer.
#include <functional>

#include "PlatformFixture.h"

namespace {

// One row per protocol. Guid names the protocol whose interface the test body swaps for a null
// pointer, and Check then runs on that platform and makes the calls that look the protocol up.
struct NullCase {
  const char *Name;
  const EFI_GUID *Guid;
  std::function<void(sim::Platform &P)> Check;
};

// A USB device path: a messaging USB node, then the end of the path.
alignas(2) UINT8 UsbPath[] = {MESSAGING_DEVICE_PATH,          MSG_USB_DP, 6, 0, 0, 0, END_DEVICE_PATH_TYPE,
                              END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,          0};

// Name ends up in the generated test name, so it has to be unique and may hold only letters,
// digits and underscores.
const NullCase CASES[] = {
    {"EngineMessageProtocol", &gEngineMessageProtocolGuid,
     [](sim::Platform &P) {
       EXPECT_EQ(P.RunEntry(), EFI_UNSUPPORTED);
       UINT32 Word = 0;
       EXPECT_EQ(GetHostRequests(&Word), EFI_NOT_FOUND);
       EXPECT_EQ(ReportHostStatus(1), EFI_NOT_FOUND);
       EXPECT_EQ(RunUnconfiguration(), EFI_NOT_FOUND);
     }},
    {"ManagementClientProtocol", &gManagementClientProtocolGuid,
     [](sim::Platform &) {
       UINT32 Value = 0;
       EXPECT_EQ(ReadManagementWord(CMD_GET_PROVISIONING_STATE, &Value), EFI_NOT_FOUND);
     }},
    {"PlatformRecordStoreProtocol", &gPlatformRecordStoreProtocolGuid,
     [](sim::Platform &P) {
       SyncEngineFlagsRecord();
       // The sync returns nothing to compare, so the count of GetFlagBits requests shows that it
       // stopped before asking the engine.
       EXPECT_EQ(P.Engine.CountOf("GetFlagBits"), 0u);
     }},
    {"EnginePciProtocol", &gEnginePciProtocolGuid,
     [](sim::Platform &) {
       // These two getters have no status to return; the fallback constants are the only sign that
       // the lookup counted as failed.
       EXPECT_EQ(GetEngineSegmentNumber(), ENGINE_DEFAULT_SEGMENT);
       EXPECT_EQ(GetEngineBusNumber(), ENGINE_DEFAULT_BUS);
     }},
    {"ManageabilityPolicyProtocol", &gManageabilityPolicyProtocolGuid,
     [](sim::Platform &P) {
       UnconfigureOnRequest(nullptr, nullptr);
       RunBootActions();
       EXPECT_TRUE(P.Engine.Requests().empty());
     }},
    {"BootUiProtocol", &gBootUiProtocolGuid,
     [](sim::Platform &) {
       UINT32 Key = KEY_ENTER;
       EXPECT_EQ(BootUiReadKey(&Key), EFI_NOT_FOUND);
       EXPECT_EQ(ShowConsentScreen(), EFI_NOT_FOUND);
       // No result is compared here: the check is that the call returns at all instead of going
       // through the null pointer.
       BootUiShowError(69);
     }},
    {"StatusCodeProtocol", &gEfiStatusCodeRuntimeProtocolGuid,
     [](sim::Platform &) { EXPECT_EQ(ReportStatusCodeValue(EFI_PROGRESS_CODE, 1), EFI_UNSUPPORTED); }},
    {"FileSystemOnAUsbVolume", &gEfiSimpleFileSystemProtocolGuid,
     [](sim::Platform &P) {
       // The path goes on the handle that already carries the null file system. With both on one
       // handle the volume looks like a USB one, so the search is not ended merely by a missing
       // device path.
       P.Install(gEfiDevicePathProtocolGuid, UsbPath, P.HandlesWith(gEfiSimpleFileSystemProtocolGuid).at(0));
       ProvisioningContext Context;
       EXPECT_FALSE(FindProvisioningFile(&Context));
     }},
    {"DevicePathOfAFileSystem", &gEfiDevicePathProtocolGuid,
     [](sim::Platform &P) {
       // Here the null device path comes from the test body, and the same handle gets a file
       // system so that a search by file system can come across it. Both interfaces on the handle
       // are null.
       P.Install(gEfiSimpleFileSystemProtocolGuid, nullptr, P.HandlesWith(gEfiDevicePathProtocolGuid).at(0));
       ProvisioningContext Context;
       EXPECT_FALSE(FindProvisioningFile(&Context));
     }},
};

class NullInterfaceTest : public PlatformTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullInterfaceTest, CountsAsNotFound) {
  // The boot UI has to be installed before the swap; installed afterwards, it would put a working
  // interface next to the null one in the BootUiProtocol row.
  P.InstallBootUi();
  // Removing the working interface first leaves the null one for the lookup to find. Uninstalling
  // alone would test a failed lookup instead of one that succeeds with null.
  P.Uninstall(*GetParam().Guid);
  P.Install(*GetParam().Guid, nullptr);
  GetParam().Check(P);
}

INSTANTIATE_TEST_SUITE_P(Lookups, NullInterfaceTest, ::testing::ValuesIn(CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
