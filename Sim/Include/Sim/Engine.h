// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine model behind EngineMessageProtocol and ManagementClientProtocol: a stateful
// engine with sensible defaults plus scripting for tests (reply overrides per message or per
// call, transport failures) and a record of every request with its bytes and decoded fields.
// Its state machine lives in Sim/Core (no STL, no host services) so that the firmware harness
// compiles the same code; this class adds scripting and recording on top.
//
// Typical use in a test:
//   auto &E = P.Engine;
//   E.State().HostRequestWord = 0x200;
//   E.SetOpenStatuses({2, 2, 2, 2, 2, 0});
//   E.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, {.EngineStatus = 51});
//   ... run the driver ...
//   EXPECT_EQ(E.RequestNames(), (std::vector<std::string>{"GetHostRequests", ...}));
//   EXPECT_EQ(E.State().Stored.Word, 0x2345u);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core/EngineCore.h"
#include "Engine/Engine.h"
#include "Sim/Timeline.h"

namespace sim {

struct EngineRequest {
  bool Management = false;          // false: kernel message
  uint32_t Code = 0;                // kernel header (low 16 bits of the request) or management command code
  std::string Name;                 // "GetHostRequests", "ControlHostConfiguration", ...
  std::string Fields;               // decoded request fields, "Action=0"; credentials masked
  std::string Detail;               // short reply summary, "EngineStatus=51", "Result=1", "Value=0x4"
  std::vector<uint8_t> Request;     // the bytes sent (credentials included: test memory only)
  std::vector<uint8_t> Reply;       // the bytes written back (empty when the transport failed)
  EFI_STATUS Status = EFI_SUCCESS;  // what the transport returned
  Micros Time = 0;
  // Reply fields, for convenience: the management EngineStatus / the kernel Result byte.
  uint32_t EngineStatus = 0;
  uint8_t Result = 0;
  std::string Call() const { return Name + "(" + Fields + ")"; }  // "Name(Fields)"
};

// What a scripted call does instead of (or on top of) the engine's own answer.
struct EngineOverride {
  // Return this status and write nothing; the engine does not see the request.
  std::optional<EFI_STATUS> TransportStatus = std::nullopt;
  // Management: answer this EngineStatus. Kernel: answer this Result byte. A nonzero value is a
  // refusal: the reply carries the payload the engine would have sent, but its state is left as
  // it was. Zero lets the engine act and then forces 0 into the reply.
  std::optional<uint32_t> EngineStatus = std::nullopt;
  std::optional<uint8_t> Result = std::nullopt;
  // Replace the reply's header: the kernel header word, or the management Command field.
  std::optional<uint32_t> Header = std::nullopt;
  // Management: replace the reply's Length field.
  std::optional<uint32_t> Length = std::nullopt;
  // Change the reply bytes at will (resizing is allowed up to the caller's room).
  std::function<void(std::vector<uint8_t> &Reply)> Mutate = nullptr;
  // Return this status after the reply was written (a warning, say).
  std::optional<EFI_STATUS> ReturnStatus = std::nullopt;
  // The reply's length as returned: cut short, or grown with zeros (up to the caller's room).
  std::optional<uint32_t> ReplyLength = std::nullopt;
  // Only requests holding these bytes at these offsets take the override (others pass
  // uncounted).
  std::vector<std::pair<size_t, std::vector<uint8_t>>> RequestMatch = {};
  // True when every RequestMatch pattern lies inside Request with those bytes (always, for none).
  bool Matches(const std::vector<uint8_t> &Request) const;
};

// A scripted answer of GetEngineMode or GetEngineStatus: Count calls after the first Skip
// calls from when it was set (or every call) return Status and, when it succeeds, Value.
struct ValueScript {
  uint64_t Skip = 0, Count = 1;
  bool Always = false;
  uint64_t Base = 0;  // the calls made before it was set
  std::optional<EFI_STATUS> Status = std::nullopt;
  std::optional<uint32_t> Value = std::nullopt;
};

// A consent screen step: answered by the next poll, or only by a poll carrying Key.
struct ConsentStep {
  uint32_t Id = 1;
  uint32_t Key = ENGINE_ANY_KEY;
};

struct Ipv6Entry {
  std::string Address;
  uint32_t Kind = 1;
};

class Engine {
 public:
  Engine(Clock &Clock, Timeline &Timeline);
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // The two protocols the platform installs; their functions reach Current().
  EngineMessageProtocol *MessageProtocol();
  ManagementClientProtocol *ClientProtocol();
  // The engine the protocol functions reach (the most recently constructed one by default).
  void MakeCurrent();
  static Engine *Current();

  // ---- State: every field is public and named; see Core/EngineCore.h for the defaults. ----
  EngineCoreState &State() { return mState; }
  const EngineCoreState &State() const { return mState; }
  // Back to the defaults of a freshly made engine (images, overrides and records dropped).
  void Reset();

  // ---- Helpers for the common scripting --------------------------------------------------
  // GetEngineMode's answer and the status the call returns.
  void SetMode(uint32_t Mode, EFI_STATUS CallStatus = EFI_SUCCESS);
  // Sequences: successive calls take the values in turn, the last one repeated; an empty list
  // answers 0. More values than the model holds (64) throw std::length_error.
  void SetEngineStatuses(const std::vector<uint32_t> &Statuses, EFI_STATUS CallStatus = EFI_SUCCESS);
  void SetUnconfigurationStates(const std::vector<uint8_t> &States);
  void SetModeChangeStatuses(const std::vector<uint32_t> &Statuses);

  // Settings by id; SetSetting throws std::length_error when the table is full, Setting answers 0
  // for an id never set (HasSetting tells the two apart).
  void SetSetting(uint32_t Id, uint32_t Value);
  uint32_t Setting(uint32_t Id) const;
  bool HasSetting(uint32_t Id) const;
  // Settings 0x20, 0x21 and 0x27 with bit 2 set (on) or clear (off), other bits kept.
  void SetManageability(bool On);
  // Switch-on timing: 0x27 bit 2 appears after this many readings and this much virtual time.
  void SetSwitchOnDelay(uint32_t Reads, Micros Delay = 0);
  void SetSwitchOnNeverReady();  // 0x27 bit 2 never appears after the write

  // The engine's credential; more than 32 bytes throw std::length_error.
  void SetCredential(const std::string &Credential);
  std::string Credential() const;

  // The confirmation the engine asks for; a list longer than eight words throws.
  void SetConfirmation(uint8_t Wanted, const std::vector<uint32_t> &ListA = {}, const std::vector<uint32_t> &ListB = {},
                       uint8_t ResetRequested = 0);

  // Hash table. AddHash returns the new handle.
  uint32_t AddHash(bool BuiltIn, uint8_t Algorithm, const std::string &Name, std::vector<uint8_t> Digest = {});
  void ClearHashes();
  std::vector<EngineHashEntry> Hashes() const;  // entries in use, in table order
  size_t AddedHashCount() const;                // entries in use that are not built in

  // Texts longer than their field throw std::length_error; a ReportedLength makes the reply carry
  // that length instead of the true one (also for SetServerName).
  void SetFqdn(const std::string &Text, uint32_t HostLength, std::optional<uint32_t> ReportedLength = {});
  std::string Fqdn() const;
  // Interface 0 wired, 1 wireless.
  void SetIpv4(uint32_t Interface, bool Present, uint32_t Address = 0, uint32_t DhcpFlag = 1);
  // The gateway word of the wired IPv4 settings (bytes 8..11 of Addresses).
  void SetWiredGateway(uint32_t Gateway);
  uint32_t WiredGateway() const;
  // Status 0: present with the entries; 2500, 2501, 2066: answered instead.
  void SetIpv6(uint32_t Interface, uint32_t Status, const std::vector<Ipv6Entry> &Entries = {},
               const std::string &Gateway = "", std::optional<uint32_t> ReportedCount = {});

  // Remote connection.
  void SetOpenStatuses(const std::vector<uint32_t> &Statuses);  // a sequence (see SetMode)
  // Opens answer 2 until Busy has passed since the first open, then the scripted statuses.
  void SetOpenBusyFor(Micros Busy);
  // ConnectionState: connecting (1) for Reads status reads and Duration since the accepted
  // open, then Final (2 connected; anything else not connected).
  void SetConnecting(uint32_t Reads, Micros Duration, uint32_t Final = 2);
  void SetServerName(const std::string &Name, std::optional<uint32_t> ReportedLength = {});
  std::string ServerName() const;
  // The name changes once AfterReads status reads have been answered and AfterOpen has passed
  // since the accepted open.
  void ChangeServerName(const std::string &Name, uint32_t AfterReads, Micros AfterOpen = 0);

  // Consent screens.
  void SetConsentIds(const std::vector<uint32_t> &Ids);  // answered on successive polls
  // Too many steps throw std::length_error.
  void SetConsentSteps(const std::vector<ConsentStep> &Steps);
  // Adds or replaces the image of that id; id 0 throws std::invalid_argument.
  void SetImage(uint32_t Id, std::vector<uint8_t> Bytes);
  // Hostile images: the size GetConsentImageInfo reports, the length every chunk reports.
  void SetImageReportedSize(uint32_t Id, uint32_t Size);
  void SetImageChunkLength(uint32_t Id, uint32_t Length);
  static std::vector<uint8_t> LoadBmp(const std::string &Path);  // the file's bytes; throws when missing
  void SetImageFromFile(uint32_t Id, const std::string &Path) { SetImage(Id, LoadBmp(Path)); }

  // ---- Overrides: keyed by kernel header (KERNEL_GET_HOST_REQUESTS, ...) or command code ----
  // The next Count calls of Code (after skipping Skip calls) take the override.
  void OverrideNext(uint32_t Code, EngineOverride Override, unsigned Count = 1, unsigned Skip = 0);
  // Every call of Code takes the override (after any pending OverrideNext ones).
  void OverrideAlways(uint32_t Code, EngineOverride Override);
  void ClearOverrides();  // value scripts too
  // GetEngineMode / GetEngineStatus ("GetEngineMode", "GetEngineStatus"): the first script that
  // names the call answers it.
  void ScriptValue(const std::string &Function, ValueScript Script);
  // After Limit recorded requests every exchange fails in transport (EFI_DEVICE_ERROR) and is not
  // recorded: a budget for runs that must stay short. RequestLimitReached tells whether one did.
  void SetRequestLimit(size_t Limit) { mRequestLimit = Limit; }
  bool RequestLimitReached() const { return mRequestLimitReached; }

  // ---- Records ------------------------------------------------------------------------------
  const std::vector<EngineRequest> &Requests() const { return mRequests; }
  // Called once each exchange has been answered (before the driver sees the reply), with the
  // request's name as Requests() records it, or "GetEngineMode"/"GetEngineStatus".
  std::function<void(const std::string &Name)> AfterExchange;
  // Names of the requests sent, in order ("GetHostRequests", ...).
  std::vector<std::string> RequestNames() const;
  std::vector<const EngineRequest *> RequestsNamed(const std::string &Name) const;  // in order
  // "Name(Fields)" of every request, in order.
  std::vector<std::string> RequestCalls() const;
  size_t CountOf(const std::string &Name) const;  // requests of that name
  void ClearRequests() { mRequests.clear(); }
  uint32_t StatusReads() const { return mState.StatusReads; }  // GetEngineStatus calls, failed ones too

  // Protocol entry points (called through the protocols).
  EFI_STATUS SendAndReceive(UINT32 Device, VOID *Buffer, UINT32 Length, UINT32 *ReceiveLength, UINT8 HostAddress,
                            UINT8 EngineClientAddress);
  EFI_STATUS GetEngineStatus(UINT32 *Status);
  EFI_STATUS GetEngineMode(UINT32 *Mode);
  EFI_STATUS SendReceive(UINT32 Device, VOID *Buffer, UINT32 SendLength, UINT32 *ReceiveLength, EFI_GUID *ClientGuid);

 private:
  struct Pending {
    unsigned Skip;
    unsigned Count;
    EngineOverride Override;
  };
  std::optional<EngineOverride> TakeOverride(uint32_t Code, const std::vector<uint8_t> &Request);
  bool ApplyValueScript(const std::string &Function, UINT32 *Value, EFI_STATUS &Result);
  EFI_STATUS Answered(const char *Function, const char *Field, UINT32 *Value, EFI_STATUS Result);
  EFI_STATUS Exchange(bool Management, UINT8 *Buffer, UINT32 Length, UINT32 *ReceiveLength, const std::string &Target);

  Clock &mClock;
  Timeline &mTimeline;
  EngineCoreState mState;
  std::map<uint32_t, std::vector<uint8_t>> mImages;
  std::map<uint32_t, std::vector<Pending>> mNext;
  std::map<uint32_t, EngineOverride> mAlways;
  std::map<uint32_t, std::vector<Pending>> mMatching;  // overrides with a request pattern
  std::map<std::string, std::vector<ValueScript>> mValueScripts;
  std::map<std::string, uint64_t> mValueCalls;
  std::vector<EngineRequest> mRequests;
  size_t mRequestLimit = SIZE_MAX;
  bool mRequestLimitReached = false;
  EngineMessageProtocol mMessageProtocol{};
  ManagementClientProtocol mClientProtocol{};
  Engine *mPrevious = nullptr;
};

}  // namespace sim
