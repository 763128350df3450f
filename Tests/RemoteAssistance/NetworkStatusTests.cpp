// SPDX-License-Identifier: BSD-2-Clause-Patent
// The network status screen: the exact console text for the engine's network configurations,
// the selection of IPv6 entries, the failures that leave parts out, and the Enter prompt.
#include <functional>
#include <string>
#include <vector>

#include "PlatformFixture.h"

using ::testing::ElementsAre;

namespace {

// Runs ShowNetworkStatus against a simulated engine and compares the console text character by
// character. Each screen case starts from BaseNetwork, changes one part of the engine's answers,
// and lists the full text and the boot UI reports it expects. Separate tests cover the order of
// the engine queries, a domain name longer than its field, a refused first query and the key
// handling at the closing prompt. Tests that reach the prompt script a key or a failed read, since
// the prompt reads on until Enter or a failure.
constexpr uint32_t WIRED = 0;
constexpr uint32_t WIRELESS = 1;
// Stands for a refused query: a nonzero EngineStatus in a reply that did arrive.
constexpr uint32_t ENGINE_REFUSED = 1;

constexpr char TITLE[] = "Varlo (R) Manageability Application Network Status:\n\n\r";
// Labels are padded to 30 characters so that the values line up. The constants keep the exact mix
// of line feeds and carriage returns, because the comparison is on the raw text.
constexpr char FQDN[] = "FQDN:                         [host.example.org]\n\n\r";
constexpr char PROMPT[] = "Press <Enter> to continue boot\n\r";
// There is no gateway line here: with DHCP on, the block ends after the address.
constexpr char WIRED_DHCP_ON[] =
    "Wired IPV4 addresses:         Dhcp Enabled: Yes\n\r"
    "                              IP Address: 192.168.0.10\n\r"
    "\n\r";
constexpr char WIRED_V6_ONE[] =
    "Wired IPV6 addresses:         [2001:db8::10]\n\r"
    "\n\n\r";

// A network with only the wired interface: DHCP on, one IPv6 address; the wired block's gateway
// is 192.168.0.1.
void BaseNetwork(sim::Engine &E) {
  E.SetFqdn("host.example.org", 4);
  E.SetIpv4(WIRED, true, 0xC0A8000A, 1);
  E.SetWiredGateway(0xC0A80001);
  // The IPv6 gateway is set but does not appear in WIRED_V6_ONE, since the one entry is of kind 1
  // and only a kind 3 entry brings the gateway line.
  E.SetIpv6(WIRED, 0, {{"2001:db8::10", 1}}, "fe80::1");
  E.SetIpv4(WIRELESS, false);
  // With the wireless interface absent in both queries, neither wireless block is drawn, not even
  // its label.
  E.SetIpv6(WIRELESS, ENGINE_STATUS_NO_INTERFACE);
}

struct ScreenCase {
  const char *Name;
  std::function<void(sim::Engine &)> Setup;  // on top of BaseNetwork
  std::string Expected;
  // The default suits the cases where nothing is reported beyond the screen's own message. A case
  // that expects an error must repeat that message first, because the whole list is compared in
  // order.
  std::vector<std::string> Reports = {"ShowMessage(117)"};  // ShowMessage/ShowError calls
};

std::string Concat(std::initializer_list<const char *> Parts) {
  std::string Out;
  for (const char *Part : Parts) Out += Part;
  return Out;
}

const ScreenCase SCREENS[] = {
    {"BothInterfacesPresent",
     [](sim::Engine &E) {
       E.SetIpv4(WIRELESS, true, 0x0A000105, 0);
       E.SetIpv6(WIRELESS, 0, {{"2001:db8::77", 1}}, "fe80::2");
     },
     Concat({TITLE, FQDN, WIRED_DHCP_ON, WIRED_V6_ONE,
             "Wireless IPV4 addresses:      Dhcp Enabled: No\n\r"
             "                              IP Address: 10.0.1.5\n\r"
             "                              Default Gateway: 192.168.0.1\n\r"
             "\n\r"
             "Wireless IPV6 addresses:      [2001:db8::77]\n\r"
             "\n\n\r",
             PROMPT})},
    {"WirelessAbsent", [](sim::Engine &) {}, Concat({TITLE, FQDN, WIRED_DHCP_ON, WIRED_V6_ONE, PROMPT})},
    {"DhcpFlag0ShowsGateway", [](sim::Engine &E) { E.SetIpv4(WIRED, true, 0xC0A8000A, 0); },
     Concat({TITLE, FQDN,
             "Wired IPV4 addresses:         Dhcp Enabled: No\n\r"
             "                              IP Address: 192.168.0.10\n\r"
             "                              Default Gateway: 192.168.0.1\n\r"
             "\n\r",
             WIRED_V6_ONE, PROMPT})},
    {"DhcpFlag1", [](sim::Engine &E) { E.SetIpv4(WIRED, true, 0xC0A8000A, 1); },
     Concat({TITLE, FQDN, WIRED_DHCP_ON, WIRED_V6_ONE, PROMPT})},
    {"DhcpFlag2NotEnabledWithoutGateway", [](sim::Engine &E) { E.SetIpv4(WIRED, true, 0xC0A8000A, 2); },
     Concat({TITLE, FQDN,
             "Wired IPV4 addresses:         Dhcp Enabled: No\n\r"
             "                              IP Address: 192.168.0.10\n\r"
             "\n\r",
             WIRED_V6_ONE, PROMPT})},
    {"Ipv4QueryRefusedShowsClearedRecord",
     [](sim::Engine &E) { E.OverrideNext(CMD_GET_IPV4_INTERFACE_SETTINGS, {.EngineStatus = ENGINE_REFUSED}); },
     Concat({TITLE, FQDN,
             "Wired IPV4 addresses:         Dhcp Enabled: No\n\r"
             "                              IP Address: 0.0.0.0\n\r"
             "                              Default Gateway: 192.168.0.1\n\r"
             "\n\r",
             WIRED_V6_ONE, PROMPT})},
    {"Ipv6Kind2HidesKind3AndKind0IsSkipped",
     [](sim::Engine &E) {
       // Six entries yield four lines: a::3 is hidden because a kind 2 entry is present, and a::4
       // is skipped for its kind 0. The limit of four counts lines shown, not entries read, or
       // a::6 would be lost.
       E.SetIpv6(WIRED, 0, {{"a::1", 1}, {"a::2", 2}, {"a::3", 3}, {"a::4", 0}, {"a::5", 1}, {"a::6", 1}}, "fe80::1");
     },
     Concat({TITLE, FQDN, WIRED_DHCP_ON,
             "Wired IPV6 addresses:         [a::1]\n\r"
             "                              [a::2]\n\r"
             "                              [a::5]\n\r"
             "                              [a::6]\n\r"
             "\n\n\r",
             PROMPT})},
    {"Ipv6AtMostFourEntries",
     [](sim::Engine &E) {
       // All five entries could be shown, so the fifth is dropped by the limit alone.
       E.SetIpv6(WIRED, 0, {{"a::1", 1}, {"a::2", 1}, {"a::3", 1}, {"a::4", 1}, {"a::5", 1}}, "fe80::1");
     },
     Concat({TITLE, FQDN, WIRED_DHCP_ON,
             "Wired IPV6 addresses:         [a::1]\n\r"
             "                              [a::2]\n\r"
             "                              [a::3]\n\r"
             "                              [a::4]\n\r"
             "\n\n\r",
             PROMPT})},
    {"Ipv6Kind3WithoutKind2ShowsGateway",
     [](sim::Engine &E) {
       // Without a kind 2 entry the kind 3 entry is shown, in the order of the reply, and the
       // gateway line follows the last address.
       E.SetIpv6(WIRED, 0, {{"b::3", 3}, {"b::1", 1}}, "fe80::9");
     },
     Concat({TITLE, FQDN, WIRED_DHCP_ON,
             "Wired IPV6 addresses:         [b::3]\n\r"
             "                              [b::1]\n\r"
             "Default Gateway:              [fe80::9]\n\r"
             "\n\n\r",
             PROMPT})},
    {"Ipv6AllKind0PrintsOnlyBlankLines",
     [](sim::Engine &E) {
       // The label is printed together with the first address shown, so with none shown just the
       // closing blank lines remain.
       E.SetIpv6(WIRED, 0, {{"c::1", 0}, {"c::2", 0}}, "fe80::1");
     },
     Concat({TITLE, FQDN, WIRED_DHCP_ON, "\n\n\r", PROMPT})},
    {"Ipv6Count11ShowsError70AndDrawsTheRest",
     [](sim::Engine &E) {
       // The wireless interface is switched on so that there is something left to draw after the
       // wired IPv6 block fails.
       E.SetIpv4(WIRELESS, true, 0x0A000105, 1);
       // The last argument makes the reply claim 11 entries although one is given. The block is
       // then left out completely, with its blank lines, and error 70 is reported.
       E.SetIpv6(WIRED, 0, {{"d::1", 1}}, "fe80::1", 11);
     },
     Concat({TITLE, FQDN, WIRED_DHCP_ON,
             "Wireless IPV4 addresses:      Dhcp Enabled: Yes\n\r"
             "                              IP Address: 10.0.1.5\n\r"
             "\n\r",
             PROMPT}),
     {"ShowMessage(117)", "ShowError(70,0)"}},
    {"Ipv6NotStartedPrintsNothing", [](sim::Engine &E) { E.SetIpv6(WIRED, ENGINE_STATUS_IPV6_NOTHING); },
     Concat({TITLE, FQDN, WIRED_DHCP_ON, PROMPT})},
    {"Ipv6AddressWithoutTerminatorShowsEmptyBrackets",
     [](sim::Engine &E) {
       // The first entry's 46-byte text at reply offset 16 + 142 filled without a zero.
       E.OverrideNext(CMD_GET_IPV6_INTERFACE_SETTINGS, {.Mutate = [](std::vector<uint8_t> &Reply) {
                        // The fill covers bytes 158 to 203, the whole field. Text without a zero
                        // inside its field is shown as empty instead of running on into the bytes
                        // behind it.
                        std::fill(Reply.begin() + 158, Reply.begin() + 158 + 46, 'f');
                      }});
     },
     Concat({TITLE, FQDN, WIRED_DHCP_ON, "Wired IPV6 addresses:         []\n\r\n\n\r", PROMPT})},
    {"EmptyDomainName", [](sim::Engine &E) { E.SetFqdn("", 0); },
     Concat({TITLE, "FQDN:                         []\n\n\r", WIRED_DHCP_ON, WIRED_V6_ONE, PROMPT})},
};

class NetworkScreenTest : public PlatformTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(NetworkScreenTest, DrawsTheExactText) {
  BaseNetwork(P.Engine);
  // The case must come after BaseNetwork, because it overrides single settings of it.
  GetParam().Setup(P.Engine);
  P.InstallBootUi();
  P.Ui.Keys({{0, KEY_ENTER}});

  EXPECT_EQ(ShowNetworkStatus(), EFI_SUCCESS);
  EXPECT_EQ(P.Console.Text(), GetParam().Expected) << "Screen:\n" << P.Console.Screen();
  // Key reads are also boot UI calls, so the list is narrowed to messages and errors before it is
  // compared.
  std::vector<std::string> Reports;
  for (const std::string &Call : P.Timeline.Calls(sim::EventKind::Ui))
    if (Call.rfind("ShowMessage", 0) == 0 || Call.rfind("ShowError", 0) == 0) Reports.push_back(Call);
  EXPECT_EQ(Reports, GetParam().Reports);
}

INSTANTIATE_TEST_SUITE_P(Screens, NetworkScreenTest, ::testing::ValuesIn(SCREENS),
                         [](const auto &Info) { return std::string(Info.param.Name); });

using NetworkStatusTest = PlatformTest;

TEST_F(NetworkStatusTest, QueriesInScreenOrder) {
  BaseNetwork(P.Engine);
  // Flag 0 makes the wireless block need a gateway, which brings the GetWiredIpv4Settings query
  // between the two wireless ones. The wired block has DHCP on and asks for none.
  P.Engine.SetIpv4(WIRELESS, true, 0x0A000105, 0);
  P.InstallBootUi();
  P.Ui.Keys({{0, KEY_ENTER}});

  ASSERT_EQ(ShowNetworkStatus(), EFI_SUCCESS);
  EXPECT_THAT(P.Engine.RequestNames(),
              ElementsAre("GetFqdnSettings", "GetIpv4InterfaceSettings", "GetIpv6InterfaceSettings",
                          "GetIpv4InterfaceSettings", "GetWiredIpv4Settings", "GetIpv6InterfaceSettings"));
  // A 16-byte request is the 12-byte header with a 4-byte interface number behind it, so byte 12
  // is the low byte of that number. Requests of other sizes carry no interface and are passed
  // over.
  std::vector<uint32_t> Interfaces;
  for (const sim::EngineRequest &R : P.Engine.Requests())
    if (R.Request.size() == 16) Interfaces.push_back(R.Request[12]);
  EXPECT_THAT(Interfaces, ElementsAre(WIRED, WIRED, WIRELESS, WIRELESS));
}

// The engine reports a length beyond the 256-byte text field and fills the field without a
// terminator: the terminator goes at 255, inside the field, and the line shows 255 characters.
TEST_F(NetworkStatusTest, FqdnLength300IsCutAt255) {
  BaseNetwork(P.Engine);
  P.Engine.OverrideNext(CMD_GET_FQDN_SETTINGS, {.Mutate = [](std::vector<uint8_t> &Reply) {
                          // The length is stored low byte first: 300 is 0x012C, so byte 36 gets
                          // 0x2C and byte 37 gets 0x01. The text field starts at 38.
                          Reply[36] = 300 & 0xFF;
                          Reply[37] = 300 >> 8;
                          std::fill(Reply.begin() + 38, Reply.begin() + 38 + 256, 'n');
                        }});
  P.InstallBootUi();
  P.Ui.Keys({{0, KEY_ENTER}});

  ASSERT_EQ(ShowNetworkStatus(), EFI_SUCCESS);
  const std::string Line = "FQDN:                         [" + std::string(255, 'n') + "]\n\n\r";
  EXPECT_EQ(P.Console.Text(), Concat({TITLE, Line.c_str(), WIRED_DHCP_ON, WIRED_V6_ONE, PROMPT})) << "Screen:\n"
                                                                                                  << P.Console.Screen();
}

TEST_F(NetworkStatusTest, FqdnQueryFailureShowsError64AndDrawsNothing) {
  BaseNetwork(P.Engine);
  // The domain name is the first query, and its failure ends everything: no title, no further
  // request and no prompt, which is why no key is scripted.
  P.Engine.OverrideNext(CMD_GET_FQDN_SETTINGS, {.EngineStatus = ENGINE_REFUSED});
  P.InstallBootUi();

  EXPECT_EQ(ShowNetworkStatus(), EFI_ABORTED);
  EXPECT_EQ(P.Console.Text(), "");
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), ElementsAre("ShowMessage(117)", "ShowError(64,0)"));
  EXPECT_THAT(P.Engine.RequestNames(), ElementsAre("GetFqdnSettings"));
}

TEST_F(NetworkStatusTest, IgnoresOtherKeysUntilEnter) {
  BaseNetwork(P.Engine);
  P.InstallBootUi();
  // Escape and key 7 are each read and dropped, so the prompt takes three reads. Escape has no
  // meaning on this screen.
  P.Ui.Keys({{0, KEY_ESCAPE}, {0, 7}, {0, KEY_ENTER}});

  EXPECT_EQ(ShowNetworkStatus(), EFI_SUCCESS);
  EXPECT_EQ(P.Ui.KeysTaken(), 3u);
  EXPECT_EQ(P.Ui.ReadKeyCalls(), 3u);
}

TEST_F(NetworkStatusTest, FailedKeyReadEndsThePromptWithItsStatus) {
  BaseNetwork(P.Engine);
  P.InstallBootUi();
  P.Ui.Keys({{0, KEY_ESCAPE}});
  // The read after Escape fails. Its status becomes the result of the screen, although the text
  // was already drawn in full.
  P.Ui.FailRead();

  EXPECT_EQ(ShowNetworkStatus(), EFI_DEVICE_ERROR);
  EXPECT_EQ(P.Ui.ReadKeyCalls(), 2u);
  EXPECT_EQ(P.Console.Text(), Concat({TITLE, FQDN, WIRED_DHCP_ON, WIRED_V6_ONE, PROMPT}));
}

}  // namespace
