#include "PngImages.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace mbsim {

std::string WritePng(const sim::DrawnImage &Image, const std::string &Path) {
  if (Image.Width == 0 || Image.Height == 0) return "the picture is empty";
  std::unique_ptr<FILE, int (*)(FILE *)> File(std::fopen(Path.c_str(), "wb"), std::fclose);
  if (!File) return "cannot create " + Path + ": " + std::strerror(errno);
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png != nullptr ? png_create_info_struct(Png) : nullptr;
  if (Info == nullptr) {
    png_destroy_write_struct(&Png, nullptr);
    return "libpng could not start";
  }
  // libpng reports errors by a longjmp back to the setjmp below: the rows are made before it.
  std::vector<std::vector<png_byte>> Rows(Image.Height, std::vector<png_byte>(static_cast<size_t>(Image.Width) * 3));
  for (uint32_t Y = 0; Y < Image.Height; ++Y) {
    for (uint32_t X = 0; X < Image.Width; ++X) {
      const uint32_t Pixel = Image.Pixels[static_cast<size_t>(Y) * Image.Width + X];
      png_byte *Out = &Rows[Y][static_cast<size_t>(X) * 3];
      Out[0] = static_cast<png_byte>(Pixel >> 16);  // red
      Out[1] = static_cast<png_byte>(Pixel >> 8);   // green
      Out[2] = static_cast<png_byte>(Pixel);        // blue
    }
  }
  std::vector<png_bytep> Pointers;
  for (auto &Row : Rows) Pointers.push_back(Row.data());
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    return "libpng failed to write " + Path;
  }
  png_init_io(Png, File.get());
  png_set_IHDR(Png, Info, Image.Width, Image.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  png_write_image(Png, Pointers.data());
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  return "";
}

std::string WriteBgra(const sim::DrawnImage &Image, const std::string &Path) {
  std::unique_ptr<FILE, int (*)(FILE *)> File(std::fopen(Path.c_str(), "wb"), std::fclose);
  if (!File) return "cannot create " + Path + ": " + std::strerror(errno);
  std::vector<uint8_t> Bytes;
  Bytes.reserve(Image.Pixels.size() * 4);
  for (uint32_t Pixel : Image.Pixels)
    for (int Byte = 0; Byte < 4; ++Byte) Bytes.push_back(static_cast<uint8_t>(Pixel >> (8 * Byte)));
  if (std::fwrite(Bytes.data(), 1, Bytes.size(), File.get()) != Bytes.size() || std::fclose(File.release()) != 0)
    return "cannot write " + Path + ": " + std::strerror(errno);
  return "";
}

std::string BgraPathFor(const std::string &PngPath) {
  const size_t Dot = PngPath.rfind(".png");
  return (Dot == std::string::npos ? PngPath : PngPath.substr(0, Dot)) + ".bgra";
}

}  // namespace mbsim
