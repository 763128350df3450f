// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of every driver test on the simulated platform: a booted sim::Platform with the
// default options (engine present and ready, both HOBs, policy protocol, record store, status
// codes). At the end it fails the test on any platform problem (leaks, double frees, secrets
// left in freed pool, guard overruns, unexpected service calls, file handles left open) and
// prints the timeline when the test failed.
//
//   TEST_F(PlatformTest, ProvisionsFromUsb) {
//     P.Policy.SetFlags(POLICY_REMOVABLE_MEDIA_PROVISIONING);
//     P.Files.AddUsbStick().Files["\\setup.bin"] = File;
//     P.Ui.Keys({{0, KEY_ENTER}, {0, KEY_ENTER}});
//     ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
//     EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), Contains("ShowMessage(109)"));
//   }
//
// Other options: change P.Options, then call P.Boot() (or BootAndRun()).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "Sim/Platform.h"

class PlatformTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string &Problem : P.Problems()) ADD_FAILURE() << Problem;
    if (HasFailure()) std::fprintf(stderr, "Timeline:\n%s", P.Timeline.Render().c_str());
  }

  sim::Platform P;
};
