// SPDX-License-Identifier: BSD-2-Clause-Patent
// PrintLib with the EDK II format semantics that the driver relies on:
//   %s UCS-2 string, %a ASCII string, %c character, %d %u %x %X %p numbers, %% a percent sign;
//   flags '-' (left justify), '0' (zero pad), '+', ' ', ',' (thousands, decimal only); width and
//   ".precision" as digits or '*' (taken from the arguments); 'l'/'L' for 64-bit values, else
//   %d/%u/%x/%X take an int as in C. Hexadecimal digits are upper case for both %x and %X.
//   Line ends in the format are rewritten as MdePkg's BasePrintLib does ("\n", "\n\r" and
//   "\r\n" become "\r\n", a lone "\r" stays), so that the host tests see what an EDK II
//   platform's PrintLib gives and a format that relies on its line ends shows; text passed as an
//   argument is copied as it stands. An unknown type prints its own character (also a line end
//   right after a '%', which BasePrintLib would rewrite). The output is cut when the buffer is
//   full and always terminated.
#include "Library.h"

namespace {

// Prefixed: PrintLib.h has macros of some of the plain names.
constexpr UINT32 FLAG_LEFT_JUSTIFY = 0x001;
constexpr UINT32 FLAG_PREFIX_SIGN = 0x002;
constexpr UINT32 FLAG_PREFIX_BLANK = 0x004;
constexpr UINT32 FLAG_COMMA_TYPE = 0x008;
constexpr UINT32 FLAG_LONG_TYPE = 0x010;
constexpr UINT32 FLAG_PREFIX_ZERO = 0x020;
constexpr UINT32 FLAG_PAD_TO_WIDTH = 0x040;
constexpr UINT32 FLAG_PRECISION = 0x080;

// The formatter's body is one function for every pair of output and format character types:
// the output buffer and the format string carry their character width as a value, so the image
// holds the body once instead of once per pair.
class Output {
 public:
  Output(VOID *Buffer, UINTN MaxCharacters, bool Unicode) : mBuffer(Buffer), mMax(MaxCharacters), mUnicode(Unicode) {}
  bool Full() const { return mCount >= mMax; }
  void Put(UINT32 Character) {
    if (mCount < mMax) Store(mCount++, Character);
  }
  void Fill(UINTN Count, UINT32 Character) {
    for (UINTN Index = 0; Index < Count && !Full(); Index++) Put(Character);
  }
  UINTN Finish() {
    Store(mCount, 0);
    return mCount;
  }

 private:
  void Store(UINTN Index, UINT32 Character) {
    if (mUnicode)
      static_cast<CHAR16 *>(mBuffer)[Index] = static_cast<CHAR16>(Character);
    else
      static_cast<CHAR8 *>(mBuffer)[Index] = static_cast<CHAR8>(Character);
  }
  VOID *mBuffer;
  UINTN mMax;
  bool mUnicode;
  UINTN mCount = 0;
};

// A position in a format string of 8- or 16-bit characters.
class FormatCursor {
 public:
  template <typename FmtChar>
  explicit FormatCursor(const FmtChar *Format)
      : mAt(reinterpret_cast<const UINT8 *>(Format)), mUnicode(sizeof(FmtChar) == sizeof(CHAR16)) {}
  bool operator==(decltype(nullptr)) const { return mAt == nullptr; }
  void operator++(int) { mAt += mUnicode ? sizeof(CHAR16) : sizeof(CHAR8); }
  void operator--(int) { mAt -= mUnicode ? sizeof(CHAR16) : sizeof(CHAR8); }
  UINT32 Char() const { return mUnicode ? *reinterpret_cast<const CHAR16 *>(mAt) : *mAt; }

 private:
  const UINT8 *mAt;
  bool mUnicode;
};

// One converted argument: a string of Count characters (8- or 16-bit) behind an optional sign.
struct Argument {
  const VOID *String = nullptr;
  bool Unicode = false;
  UINTN Count = 0;
  UINT32 Prefix = 0;
  bool ZeroPad = false;
};

UINT32 ArgumentChar(const Argument &Arg, UINTN Index) {
  return Arg.Unicode ? static_cast<const CHAR16 *>(Arg.String)[Index]
                     : static_cast<UINT8>(static_cast<const CHAR8 *>(Arg.String)[Index]);
}

// Digits of Value in Radix, most significant first, with a ',' between groups of three when
// asked; returns the number of characters.
UINTN ValueToString(CHAR8 *Digits, UINT64 Value, UINT32 Radix, bool Comma) {
  CHAR8 Reversed[32];
  UINTN Count = 0;
  UINTN InGroup = 0;
  do {
    if (Comma && InGroup == 3) {
      Reversed[Count++] = ',';
      InGroup = 0;
    }
    Reversed[Count++] = "0123456789ABCDEF"[Value % Radix];
    Value /= Radix;
    InGroup++;
  } while (Value != 0);
  for (UINTN Index = 0; Index < Count; Index++) Digits[Index] = Reversed[Count - 1 - Index];
  return Count;
}

constexpr CHAR8 NullString[] = "<null string>";

// Writes the line end that starts at Format as BasePrintLib does: "\r\n" for "\n", "\n\r" and
// "\r\n", "\r" for a lone "\r"; Format is left on its last character. False, and nothing
// written, for any other character.
bool PutLineEnd(Output &Out, FormatCursor &Format) {
  const UINT32 First = Format.Char();
  if (First != '\r' && First != '\n') return false;
  FormatCursor Next = Format;
  Next++;
  const UINT32 Second = Next.Char();
  Out.Put('\r');
  if (First == '\n' || Second == '\n') Out.Put('\n');
  if ((Second == '\r' || Second == '\n') && Second != First) Format++;
  return true;
}

UINTN SPrintMarker(VOID *Buffer, UINTN CharacterSize, UINTN BufferSize, FormatCursor Format, VA_LIST Marker) {
  if (Buffer == nullptr || BufferSize < CharacterSize) return 0;
  Output Out(Buffer, BufferSize / CharacterSize - 1, CharacterSize == sizeof(CHAR16));
  if (Format == nullptr) return Out.Finish();

  CHAR8 Digits[32];
  CHAR16 Character[2] = {0, 0};

  for (; Format.Char() != 0 && !Out.Full(); Format++) {
    UINT32 FormatCharacter = Format.Char();
    Argument Arg;
    UINT32 Flags = 0;
    UINTN Width = 0;
    UINTN Precision = 1;

    if (PutLineEnd(Out, Format)) continue;
    if (FormatCharacter != '%') {
      Character[0] = static_cast<CHAR16>(FormatCharacter);
      Arg.String = Character;
      Arg.Unicode = true;
      Arg.Count = 1;
    } else {
      // Flags, width and precision.
      bool Done = false;
      while (!Done) {
        Format++;
        FormatCharacter = Format.Char();
        switch (FormatCharacter) {
          case '.': Flags |= FLAG_PRECISION; break;
          case '-': Flags |= FLAG_LEFT_JUSTIFY; break;
          case '+': Flags |= FLAG_PREFIX_SIGN; break;
          case ' ': Flags |= FLAG_PREFIX_BLANK; break;
          case ',': Flags |= FLAG_COMMA_TYPE; break;
          case 'l':
          case 'L': Flags |= FLAG_LONG_TYPE; break;
          case '*': {
            // Read as UINTN as EDK II does; only the low 32 bits count, so an int works too.
            // NOLINTNEXTLINE(bugprone-branch-clone): VA_ARG is EDK II's: its two arms are alike for a UINTN-sized TYPE.
            UINTN Value = static_cast<UINT32>(VA_ARG(Marker, UINTN));
            if ((Flags & FLAG_PRECISION) == 0) {
              Flags |= FLAG_PAD_TO_WIDTH;
              Width = Value;
            } else {
              Precision = Value;
            }
            break;
          }
          default:
            if (FormatCharacter >= '0' && FormatCharacter <= '9') {
              if (FormatCharacter == '0' && (Flags & FLAG_PRECISION) == 0) Flags |= FLAG_PREFIX_ZERO;
              UINTN Count = 0;
              for (; Format.Char() >= '0' && Format.Char() <= '9'; Format++) Count = Count * 10 + (Format.Char() - '0');
              Format--;
              if ((Flags & FLAG_PRECISION) == 0) {
                Flags |= FLAG_PAD_TO_WIDTH;
                Width = Count;
              } else {
                Precision = Count;
              }
            } else {
              Done = true;
            }
            break;
        }
      }
      // A format that ends inside a conversion prints nothing more.
      if (FormatCharacter == 0) break;

      switch (FormatCharacter) {
        case 's':
        case 'S':
        case 'a': {
          // NOLINTBEGIN(bugprone-branch-clone): VA_ARG is EDK II's: its two arms are alike for a UINTN-sized TYPE.
          const VOID *String = FormatCharacter == 'a' ? static_cast<const VOID *>(VA_ARG(Marker, const CHAR8 *))
                                                      : static_cast<const VOID *>(VA_ARG(Marker, const CHAR16 *));
          // NOLINTEND(bugprone-branch-clone)
          Arg.Unicode = FormatCharacter != 'a';
          if (String == nullptr) {
            String = NullString;
            Arg.Unicode = false;
          }
          Arg.String = String;
          if ((Flags & FLAG_PRECISION) == 0) Precision = 0;
          for (UINTN Count = 0; ((Flags & FLAG_PRECISION) == 0 || Count < Precision) && ArgumentChar(Arg, Count) != 0;)
            Arg.Count = ++Count;
          break;
        }
        case 'c':
          // NOLINTNEXTLINE(bugprone-branch-clone): VA_ARG is EDK II's: its two arms are alike for a UINTN-sized TYPE.
          Character[0] = static_cast<CHAR16>(VA_ARG(Marker, UINTN) & 0xFFFF);
          Arg.String = Character;
          Arg.Unicode = true;
          Arg.Count = Character[0] != 0 ? 1 : 0;
          break;
        case 'p':
        case 'X':
        case 'x':
        case 'u':
        case 'd': {
          UINT64 Magnitude;
          bool Negative = false;
          const bool Hex = FormatCharacter != 'd' && FormatCharacter != 'u';
          if (FormatCharacter == 'p') {
            Flags &= ~(FLAG_PREFIX_BLANK | FLAG_PREFIX_SIGN | FLAG_PREFIX_ZERO);
            // NOLINTNEXTLINE(bugprone-branch-clone): VA_ARG is EDK II's: its two arms are alike for a UINTN-sized TYPE.
            Magnitude = reinterpret_cast<UINTN>(VA_ARG(Marker, VOID *));
          } else if ((Flags & FLAG_LONG_TYPE) != 0) {
            const INT64 Value = VA_ARG(Marker, INT64);
            Negative = FormatCharacter == 'd' && Value < 0;
            Magnitude = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
          } else {
            const int Value = VA_ARG(Marker, int);
            Negative = FormatCharacter == 'd' && Value < 0;
            Magnitude = Negative ? 0 - static_cast<UINT64>(static_cast<INT64>(Value)) : static_cast<UINT32>(Value);
          }
          if (FormatCharacter == 'X' || FormatCharacter == 'p') Flags |= FLAG_PREFIX_ZERO;
          if (FormatCharacter == 'u') Flags &= ~FLAG_PREFIX_SIGN;
          if ((Flags & FLAG_PREFIX_BLANK) != 0) Arg.Prefix = ' ';
          if ((Flags & FLAG_PREFIX_SIGN) != 0) Arg.Prefix = '+';
          if (Negative) Arg.Prefix = '-';
          const bool Comma = !Hex && (Flags & FLAG_COMMA_TYPE) != 0;
          if (Comma) {
            Flags &= ~FLAG_PREFIX_ZERO;
            Precision = 1;
          }
          Arg.Count = (Magnitude == 0 && Precision == 0) ? 0 : ValueToString(Digits, Magnitude, Hex ? 16 : 10, Comma);
          Arg.String = Digits;
          Arg.ZeroPad = true;
          if (Arg.Prefix != 0) {
            Arg.Count++;
            Precision++;
          }
          if ((Flags & (FLAG_PREFIX_ZERO | FLAG_LEFT_JUSTIFY | FLAG_PAD_TO_WIDTH | FLAG_PRECISION)) ==
              (FLAG_PREFIX_ZERO | FLAG_PAD_TO_WIDTH))
            Precision = Width;
          break;
        }
        default:
          // '%' and unknown types print the type character itself.
          Character[0] = static_cast<CHAR16>(FormatCharacter);
          Arg.String = Character;
          Arg.Unicode = true;
          Arg.Count = 1;
          break;
      }
    }

    if (Precision < Arg.Count) Precision = Arg.Count;
    if ((Flags & (FLAG_PAD_TO_WIDTH | FLAG_LEFT_JUSTIFY)) == FLAG_PAD_TO_WIDTH && Width > Precision)
      Out.Fill(Width - Precision, ' ');
    if (Arg.ZeroPad) {
      if (Arg.Prefix != 0) Out.Put(Arg.Prefix);
      Out.Fill(Precision - Arg.Count, '0');
    } else {
      Out.Fill(Precision - Arg.Count, ' ');
      if (Arg.Prefix != 0) Out.Put(Arg.Prefix);
    }
    for (UINTN Index = Arg.Prefix != 0 ? 1 : 0; Index < Arg.Count && !Out.Full(); Index++)
      Out.Put(ArgumentChar(Arg, Arg.Prefix != 0 ? Index - 1 : Index));
    if ((Flags & (FLAG_PAD_TO_WIDTH | FLAG_LEFT_JUSTIFY)) == (FLAG_PAD_TO_WIDTH | FLAG_LEFT_JUSTIFY) &&
        Width > Precision)
      Out.Fill(Width - Precision, ' ');
  }
  return Out.Finish();
}

// The entry points' glue: the character width of the output, and the format's from its type.
template <typename OutChar, typename FmtChar>
UINTN SPrint(OutChar *Buffer, UINTN BufferSize, const FmtChar *Format, VA_LIST Marker) {
  return SPrintMarker(Buffer, sizeof(OutChar), BufferSize, FormatCursor(Format), Marker);
}

}  // namespace

UINTN EFIAPI UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker) {
  return SPrint(StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN EFIAPI UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Count = SPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker) {
  return SPrint(StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Count = SPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI UnicodeVSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                                       VA_LIST Marker) {
  return SPrint(StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN EFIAPI UnicodeSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Count = SPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}
