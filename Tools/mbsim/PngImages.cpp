// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PngImages.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "SafeFiles.h"

namespace mbsim {

namespace {

// Turns a drawn picture into a PNG or into raw pixel bytes and puts the result in a file.
// EncodePng makes libpng send its output to AppendPngBytes, which appends to the vector registered
// as the io pointer, so the whole picture is in memory before a file is touched. WritePng and
// WriteBgra then pass a finished buffer to WriteFileAtomically. An empty string means success;
// other text is the error message.
extern "C" void AppendPngBytes(png_structp Png, png_bytep Data, png_size_t Size) {
  auto *Out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(Png));
  Out->insert(Out->end(), Data, Data + Size);
}

extern "C" void FlushNothing(png_structp) {}

}  // namespace

std::string EncodePng(const sim::DrawnImage &Image, std::vector<uint8_t> &Encoded) {
  Encoded.clear();
  if (Image.Width == 0 || Image.Height == 0) return "the picture is empty";
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png != nullptr ? png_create_info_struct(Png) : nullptr;
  // Info is also null when Png is, so this one test covers both failures.
  if (Info == nullptr) {
    png_destroy_write_struct(&Png, nullptr);
    return "libpng could not start";
  }
  // libpng reports errors by a longjmp back to the setjmp below: the rows are made before it.
  std::vector<std::vector<png_byte>> Rows(Image.Height, std::vector<png_byte>(static_cast<size_t>(Image.Width) * 3));
  for (uint32_t Y = 0; Y < Image.Height; ++Y) {
    for (uint32_t X = 0; X < Image.Width; ++X) {
      // Pixels must hold Width * Height entries, row after row. A pixel of 0x00112233 gives red
      // 0x11, green 0x22 and blue 0x33; its top byte is dropped.
      const uint32_t Pixel = Image.Pixels[static_cast<size_t>(Y) * Image.Width + X];
      png_byte *Out = &Rows[Y][static_cast<size_t>(X) * 3];
      Out[0] = static_cast<png_byte>(Pixel >> 16);  // red
      Out[1] = static_cast<png_byte>(Pixel >> 8);   // green
      Out[2] = static_cast<png_byte>(Pixel);        // blue
    }
  }
  std::vector<png_bytep> Pointers;
  // The pointers lead into Rows, so Rows must not change until png_write_image is done.
  for (auto &Row : Rows) Pointers.push_back(Row.data());
  // An error in a libpng call below comes back here with a nonzero value. Encoded may then hold
  // part of a PNG, so callers must go by the returned text.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    return "libpng failed";
  }
  png_set_write_fn(Png, &Encoded, AppendPngBytes, FlushNothing);
  png_set_IHDR(Png, Info, Image.Width, Image.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  png_write_image(Png, Pointers.data());
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  return "";
}

std::string WritePng(const sim::DrawnImage &Image, const std::string &Path) {
  // The PNG is made in memory and written whole: a full disk leaves no file, never a cut one.
  std::vector<uint8_t> Encoded;
  const std::string Failed = EncodePng(Image, Encoded);
  if (!Failed.empty()) return Failed == "libpng failed" ? "libpng failed to write " + Path : Failed;
  const toolio::WriteOutcome Written = toolio::WriteFileAtomically(Path, Encoded.data(), Encoded.size(), {true, false});
  return Written.Result == toolio::WriteResult::Written ? std::string() : Written.Message;
}

std::string WriteBgra(const sim::DrawnImage &Image, const std::string &Path) {
  std::vector<uint8_t> Bytes;
  Bytes.reserve(Image.Pixels.size() * 4);
  // Shifting puts the low byte first whatever the host's byte order: 0xAABBCCDD becomes DD CC BB
  // AA.
  for (uint32_t Pixel : Image.Pixels)
    for (int Byte = 0; Byte < 4; ++Byte) Bytes.push_back(static_cast<uint8_t>(Pixel >> (8 * Byte)));
  const toolio::WriteOutcome Written = toolio::WriteFileAtomically(Path, Bytes.data(), Bytes.size(), {true, false});
  return Written.Result == toolio::WriteResult::Written ? std::string() : Written.Message;
}

std::string BgraPathFor(const std::string &PngPath) {
  // A path without ".png" keeps its whole name and just gets the new ending.
  const size_t Dot = PngPath.rfind(".png");
  return (Dot == std::string::npos ? PngPath : PngPath.substr(0, Dot)) + ".bgra";
}

}  // namespace mbsim
