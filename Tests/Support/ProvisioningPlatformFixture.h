// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform of the tests that run provisioning files through the driver: a booted platform
// whose policy allows provisioning from USB media, with the boot UI installed, every prompt
// answered with Enter unless a test scripts its keys, and the engine model's credential and a
// new one registered as secrets (plain and scrambled) so that none may be left in freed pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformFixture.h"
#include "Provisioning/ProvisioningFormat.h"
#include "Provisioning/ProvisioningInternal.h"

inline constexpr std::string_view ENGINE_CREDENTIAL = "Engine-Admin1";  // the engine model's default
inline constexpr std::string_view NEW_CREDENTIAL = "Fresh-Secret-42";

// The policy flag, the secrets and Enter as the default key, for a platform built by hand.
inline void PrepareProvisioningPlatform(sim::Platform &P) {
  P.Policy.SetFlags(POLICY_REMOVABLE_MEDIA_PROVISIONING);
  for (std::string_view Secret : {ENGINE_CREDENTIAL, NEW_CREDENTIAL}) {
    P.Pool.RegisterSecret(Secret);
    std::string Scrambled(Secret);
    for (char &C : Scrambled) C = static_cast<char>(C + PROVISIONING_SCRAMBLE_KEY);
    P.Pool.RegisterSecret(std::string_view(Scrambled));
  }
  P.Ui.KeyWhenExhausted = KEY_ENTER;
}

class ProvisioningPlatformTest : public PlatformTest {
 protected:
  void SetUp() override {
    PrepareProvisioningPlatform(P);
    P.InstallBootUi();
  }

  // Puts File as \setup.bin on the USB stick of that name, adding the stick when it is new.
  std::vector<uint8_t> &Stick(const std::vector<uint8_t> &File, const std::string &Name = "usb0") {
    sim::Volume *Volume = P.Files.Find(Name);
    if (Volume == nullptr) Volume = &P.Files.AddUsbStick(Name);
    Volume->Files["\\setup.bin"] = File;
    return Volume->Files["\\setup.bin"];
  }
};
