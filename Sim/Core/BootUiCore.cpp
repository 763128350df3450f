// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Core/BootUiCore.h"

namespace sim {

// Takes at most one step per call, however late the call comes. The script is not stored, so the
// caller passes the same Steps and Count each time until Restart. With After values 100 and 50 and
// a first read at 1000, the first step is taken by a read at 1100 and the second by one at 1150.
KeyRead KeyScriptPlayer::Read(const KeyStep *Steps, size_t Count, uint64_t Now, uint32_t *Code) {
  if (!mStarted) {
    mStarted = true;
    // The first read sets the base time, so a first step with After 0 is taken by that same read.
    mLastTaken = Now;
  }
  if (mNext >= Count) {
    // Code is left unwritten on both failing paths, so callers must look at the result before
    // using it.
    if (FailWhenExhausted) return KeyRead::Failed;
    *Code = KeyWhenExhausted;
    return KeyWhenExhausted != 0 ? KeyRead::Key : KeyRead::None;
  }
  const KeyStep &Step = Steps[mNext];
  // The subtraction is unsigned: Now must not run backwards, or the difference wraps to a huge
  // value and the step counts as due.
  if (Now - mLastTaken < Step.After) {
    *Code = 0;
    return KeyRead::None;
  }
  // The step is used up before its Fail flag is looked at, so a failing step fails one read and
  // the next read moves on.
  mNext++;
  // The next wait counts from this read and not from the due time, so a late read delays the steps
  // behind it.
  mLastTaken = Now;
  if (Step.Fail) return KeyRead::Failed;
  *Code = Step.Code;
  // A step with code 0 is consumed but reports no key, which makes it a plain pause in the script.
  return Step.Code != 0 ? KeyRead::Key : KeyRead::None;
}

namespace {

struct Text {
  uint32_t Id;
  const char *String;
};

constexpr Text MESSAGES[] = {
    {101, "Press any key to continue"},
    {102, "Provisioning record found on USB media"},
    {103, "Press <Enter> to apply it or <Esc> to skip"},
    {104, "Turning on manageability..."},
    {105, "Manageability is on"},
    {106, "Manageability is off: applying the basic settings only"},
    {107, "The engine is already being provisioned: the record is not applied"},
    {108, "Too many certificate hashes: none added"},
    {109, "Provisioning complete"},
    {110, "Press any key to continue booting"},
    {111, "Changes to the engine's configuration are waiting"},
    {112, "The manageability engine asks for your confirmation"},
    {113, "The engine will apply the new configuration"},
    {114, "The engine will turn off some of its features"},
    {115, "Press <Enter> to confirm"},
    {116, "The system restarts when the change is done"},
    {117, "Network status"},
    {118, "Unconfiguring the manageability engine, please wait..."},
    {119, "This provisioning record is on hold"},
};

// The ids have gaps, such as 52 and 56 to 63; BootUiErrorText gives those codes its numeric
// fallback text.
constexpr Text ERRORS[] = {
    {0, "Invalid provisioning record"},
    {1, "The provisioning credential was refused"},
    {2, "The provisioning record has no valid credential"},
    {3, "Cannot read the manageability state"},
    {4, "Cannot turn on manageability"},
    {5, "Manageability did not become ready"},
    {6, "Cannot apply engine setting 7"},
    {7, "Invalid value for engine setting 7"},
    {8, "Cannot read the provisioning state"},
    {9, "Invalid text setting"},
    {10, "Cannot apply the text setting"},
    {11, "Invalid server name"},
    {12, "Invalid guarded switch value"},
    {13, "Cannot set the guarded switch"},
    {14, "Invalid default hash state"},
    {15, "Cannot enable the default certificate hashes"},
    {16, "Cannot disable the default certificate hashes"},
    {17, "Invalid action for added certificate hashes"},
    {18, "Cannot read the certificate hashes"},
    {19, "Cannot delete a certificate hash"},
    {20, "Cannot change a certificate hash"},
    {21, "Invalid certificate hash"},
    {22, "Invalid flag pair"},
    {23, "Cannot apply the flag pair"},
    {24, "Part of the flag pair is not supported"},
    {25, "Invalid host name"},
    {26, "Invalid domain name"},
    {27, "Invalid wired IPv4 mode"},
    {28, "Invalid word setting"},
    {29, "Cannot apply the word setting"},
    {30, "Invalid server address"},
    {31, "Invalid server port"},
    {32, "Invalid wired IPv4 parameters"},
    {33, "Cannot apply the byte setting"},
    {34, "Invalid IPv6 configuration"},
    {35, "Cannot apply the IPv6 configuration"},
    {36, "Invalid FQDN option 1"},
    {37, "Invalid FQDN option 2"},
    {38, "Invalid on/off setting"},
    {39, "Cannot apply the on/off setting"},
    {40, "Invalid tri-state setting"},
    {41, "Invalid provisioning mode request"},
    {42, "Cannot leave provisioning mode"},
    {43, "Invalid hold entry"},
    {44, "Cannot set the server address"},
    {45, "Cannot list the certificate hashes"},
    {46, "Cannot read a certificate hash"},
    {47, "Cannot add a certificate hash"},
    {48, "Cannot enter provisioning mode"},
    {49, "Cannot apply the wired IPv4 settings"},
    {50, "Cannot apply the FQDN settings"},
    {51, "Cannot apply the tri-state settings"},
    {53, "Cannot change the credential"},
    {54, "Cannot apply the binary setting"},
    {55, "Keyboard read failed"},
    {64, "Cannot read the network settings"},
    {69, "Remote assistance connection failed"},
    {70, "Cannot read the IPv6 status"},
    {71, "Cannot read the guarded switch state"},
    {73, "Cannot start the host configuration"},
    {74, "Cannot end the host configuration"},
    {75, "A host configuration is already in progress"},
    {88, "Cannot read the provisioning mode change"},
    {96, "Cannot read the unconfiguration state"},
    {97, "Provisioning failed"},
    {100, "Cannot close the remote assistance connection"},
    {119, "The provisioning record is on hold"},
};

// Both bounds are inclusive. The low 16 bits carry the two numbers that BootUiErrorText prints.
constexpr uint32_t COMPOSED_FIRST = 0x80000;
constexpr uint32_t COMPOSED_LAST = 0x8FFFF;

// Appends to a NUL-terminated buffer, cutting at its end.
class Writer {
 public:
  Writer(char *Buffer, size_t Size) : mBuffer(Buffer), mSize(Size) {
    // With Size 0 nothing is written at all, not even the terminator.
    if (mSize > 0) mBuffer[0] = '\0';
  }
  void Put(const char *String) {
    while (*String != '\0') PutChar(*String++);
  }
  void PutDecimal(uint32_t Value) {
    // Ten digits hold the largest 32-bit value, 4294967295.
    char Digits[10];
    size_t Count = 0;
    // The loop body runs at least once so that 0 prints as "0". Digits come out lowest first and
    // are then put in reverse.
    do {
      Digits[Count++] = static_cast<char>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (Count > 0) PutChar(Digits[--Count]);
  }
  size_t Length() const { return mLength; }

 private:
  void PutChar(char C) {
    // One byte stays reserved for the NUL: a Size of 4 holds three characters. Further characters
    // are dropped and not counted in Length.
    if (mLength + 1 >= mSize) return;
    mBuffer[mLength++] = C;
    mBuffer[mLength] = '\0';
  }
  char *mBuffer;
  size_t mSize;
  size_t mLength = 0;
};

}  // namespace

// The result points to a string literal, so it stays valid and must not be freed.
const char *BootUiMessageText(uint32_t MessageId) {
  for (const Text &T : MESSAGES)
    if (T.Id == MessageId) return T.String;
  return nullptr;
}

// Tries the composed range first, then the table, then falls back to the number, so every code
// yields some text: 52 gives "Error 52".
size_t BootUiErrorText(uint32_t ErrorCode, char *Buffer, size_t Size) {
  Writer Out(Buffer, Size);
  if (ErrorCode >= COMPOSED_FIRST && ErrorCode <= COMPOSED_LAST) {
    Out.Put("Unknown provisioning entry ");
    // Bits 8 to 15 are the number before the dot, bits 0 to 7 the one after: 0x80203 ends in
    // "2.3".
    Out.PutDecimal((ErrorCode >> 8) & 0xFF);
    Out.Put(".");
    Out.PutDecimal(ErrorCode & 0xFF);
    return Out.Length();
  }
  for (const Text &T : ERRORS) {
    if (T.Id == ErrorCode) {
      Out.Put(T.String);
      return Out.Length();
    }
  }
  Out.Put("Error ");
  Out.PutDecimal(ErrorCode);
  return Out.Length();
}

size_t BootUiKeyName(uint32_t Code, char *Buffer, size_t Size) {
  Writer Out(Buffer, Size);
  switch (Code) {
    case 0: Out.Put("no key"); break;
    case 1: Out.Put("Escape"); break;
    case 2: Out.Put("Enter"); break;
    default:
      Out.Put("key ");
      Out.PutDecimal(Code);
      break;
  }
  return Out.Length();
}

}  // namespace sim
