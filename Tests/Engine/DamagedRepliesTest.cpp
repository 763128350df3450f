// SPDX-License-Identifier: BSD-2-Clause-Patent
// Replies that fail their header check while their EngineStatus holds a value that a caller
// singles out: such a reply is never that refusal, and no caller takes it for success.
#include <functional>

#include "EngineFixture.h"

namespace {

// Each value breaks one part of the header check: the first echoes the command without its reply
// bit, the second claims more bytes than the caller offered room for.
enum class Damage { CommandWithoutReplyBit, LengthPastTheRoom };

// Command selects the exchange to override and has to be the one that Call sends, otherwise the
// prepared reply is never used. EngineStatus stays the same in the sound and the damaged reply.
struct DamagedCase {
  const char *Name;
  UINT32 Command;
  UINT32 EngineStatus;
  std::function<EFI_STATUS()> Call;
  EFI_STATUS Refused;  // what the same status gives in a sound reply
};

// Output for the IPv6 rows. It sits at namespace scope so that lambdas without captures can reach
// it; its content is never compared.
Ipv6InterfaceSettings Ipv6Scratch;

// The meaning of a status depends on the command: ENGINE_STATUS_NO_INTERFACE gives EFI_NO_MEDIA
// for IPv4 but EFI_NOT_STARTED for IPv6.
const DamagedCase CASES[] = {
    {"ConfigurationAlreadyBegun", CMD_CONTROL_HOST_CONFIGURATION, ENGINE_STATUS_CONFIGURATION_BEGUN,
     [] { return BracketHostConfiguration(0); }, EFI_ALREADY_STARTED},
    {"NoIpv4Interface", CMD_GET_IPV4_INTERFACE_SETTINGS, ENGINE_STATUS_NO_INTERFACE,
     [] { return GetIpv4InterfaceSettings(nullptr, 0); }, EFI_NO_MEDIA},
    {"NoIpv6Interface", CMD_GET_IPV6_INTERFACE_SETTINGS, ENGINE_STATUS_NO_INTERFACE,
     [] { return GetIpv6InterfaceSettings(0, &Ipv6Scratch); }, EFI_NOT_STARTED},
    {"Ipv6Unavailable", CMD_GET_IPV6_INTERFACE_SETTINGS, ENGINE_STATUS_IPV6_UNAVAILABLE,
     [] { return GetIpv6InterfaceSettings(0, &Ipv6Scratch); }, EFI_NOT_STARTED},
    {"Ipv6Nothing", CMD_GET_IPV6_INTERFACE_SETTINGS, ENGINE_STATUS_IPV6_NOTHING,
     [] { return GetIpv6InterfaceSettings(0, &Ipv6Scratch); }, EFI_NOT_STARTED},
};

class DamagedReplyTest : public EngineFixture, public ::testing::WithParamInterface<std::tuple<DamagedCase, Damage>> {};

TEST_P(DamagedReplyTest, IsAFailureAndNotTheRefusal) {
  const auto &[Case, Kind] = GetParam();
  // The sound reply comes first to prove that the caller really singles this status out. Without
  // that step, EFI_ABORTED below could just as well be its usual answer to the status.
  E.OverrideNext(Case.Command, {.EngineStatus = Case.EngineStatus});
  EXPECT_EQ(Case.Call(), Case.Refused) << "the sound refusal";

  sim::EngineOverride Damaged{.EngineStatus = Case.EngineStatus};
  // Only the header differs from the sound reply, so a changed result can come only from the
  // header check.
  if (Kind == Damage::CommandWithoutReplyBit)
    Damaged.Header = Case.Command;
  else
    Damaged.Length = 0xFFFF;
  // The first override was used up by the first call, so the damaged reply needs one of its own.
  E.OverrideNext(Case.Command, Damaged);
  EXPECT_EQ(Case.Call(), EFI_ABORTED);
}

// Five cases times two kinds of damage give ten tests, with names such as
// NoIpv4Interface_BadLength.
INSTANTIATE_TEST_SUITE_P(Callers, DamagedReplyTest,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(Damage::CommandWithoutReplyBit,
                                                              Damage::LengthPastTheRoom)),
                         [](const auto &Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) == Damage::CommandWithoutReplyBit ? "_BadCommand"
                                                                                             : "_BadLength");
                         });

}  // namespace
