// SPDX-License-Identifier: BSD-2-Clause-Patent
// The user-consent display: the engine composes the screens as RLE4 BMP images; the driver
// fetches, decodes and draws each new one and forwards the user's keys until the engine or
// the user ends the display.
#include "Guards.h"
#include "Requests/Requests.h"
#include "Engine/Engine.h"
#include "Ui/BootUiClient.h"

namespace {

constexpr UINT32 CONSENT_IMAGE_END = 1;  // the id that ends the display

constexpr UINT32 INFO_REPLY_BYTES = 8;  // the image size, then a word that is not read
constexpr UINT32 CHUNK_SEND_LENGTH = 24;
constexpr UINT32 CHUNK_RECEIVE_LENGTH = 1044;
constexpr UINT32 CHUNK_REPLY_BYTES = MANAGEMENT_REPLY_PAYLOAD + 4;

constexpr UINT32 BMP_WIDTH_OFFSET = 18;
constexpr UINT32 BMP_HEIGHT_OFFSET = 22;
constexpr UINT32 BMP_COLOUR_TABLE_OFFSET = 54;
constexpr UINT32 BMP_PIXEL_DATA_OFFSET = 118;
// Larger than any screen: each side at most 16384 pixels keeps the pixel buffer at 1 GiB or
// less, Width x Height x 4 within 32 bits, and refuses the rest before anything is allocated.
constexpr UINT32 IMAGE_SIDE_MAX = 16384;

// The most bytes an image that the screen can show needs: the headers, then RLE4 at its least
// compact, a run of one pixel (2 bytes) per pixel and an end of line (2 bytes) per row, and an
// end of bitmap. Which screen value is the width is not known, so rows count by the larger one.
// A larger reported size is refused before anything is fetched: each chunk is a round trip.
UINT64 ConsentImageSizeLimit(UINT16 ScreenValue1, UINT16 ScreenValue2) {
  const UINT64 Pixels = static_cast<UINT64>(ScreenValue1) * ScreenValue2;
  const UINT64 Rows = ScreenValue1 > ScreenValue2 ? ScreenValue1 : ScreenValue2;
  return BMP_PIXEL_DATA_OFFSET + 2 * Pixels + 2 * Rows + 2;
}

EFI_STATUS PollConsentScreen(UINT32 LastShownId, UINT32 KeyCode, UINT32 *ImageId) {
  const UINT32 Words[2] = {LastShownId, KeyCode};
  return QueryManagementWord(CMD_POLL_CONSENT_SCREEN, Words, 2, 4, ImageId);
}

EFI_STATUS GetConsentImageInfo(UINT16 ScreenValue1, UINT16 ScreenValue2, UINT32 ImageId, UINT32 *Size) {
  // The two 16-bit values share the first request word, the first one in its low half.
  const UINT32 Words[2] = {ScreenValue1 | static_cast<UINT32>(ScreenValue2) << 16, ImageId};
  return QueryManagementWord(CMD_GET_CONSENT_IMAGE_INFO, Words, 2, INFO_REPLY_BYTES, Size);
}

// Copies one chunk to Destination, which has room for Count bytes. A reply of no bytes would
// make no progress and one of more bytes than asked would overrun the image: both are refused.
EFI_STATUS GetConsentImageChunk(UINT32 ImageId, UINT32 Offset, UINT32 Count, UINT8 *Destination, UINT32 *Length) {
  UINT32 Buffer[CHUNK_RECEIVE_LENGTH / 4];
  ZeroMem(Buffer, sizeof(Buffer));
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Buffer);
  WriteUnaligned32(Bytes + MANAGEMENT_REQUEST_PAYLOAD, ImageId);
  WriteUnaligned32(Bytes + MANAGEMENT_REQUEST_PAYLOAD + 4, Offset);
  WriteUnaligned32(Bytes + MANAGEMENT_REQUEST_PAYLOAD + 8, Count);
  if (EFI_ERROR(SendManagementCommand(Buffer, CMD_GET_CONSENT_IMAGE_CHUNK, CHUNK_SEND_LENGTH, CHUNK_RECEIVE_LENGTH))) {
    return EFI_ABORTED;
  }
  const UINT32 Received = ReadUnaligned32(Bytes + MANAGEMENT_REPLY_PAYLOAD);
  if (Received == 0 || Received > Count) return EFI_ABORTED;
  CopyMem(Destination, Bytes + CHUNK_REPLY_BYTES, Received);
  *Length = Received;
  return EFI_SUCCESS;
}

// The size that the engine reports for image ImageId, checked against what the screen can show:
// EFI_ABORTED when the query fails, EFI_INVALID_PARAMETER for 0 or a size beyond the limit.
EFI_STATUS GetConsentImageSize(UINT16 ScreenValue1, UINT16 ScreenValue2, UINT32 ImageId, UINT32 *Size) {
  if (EFI_ERROR(GetConsentImageInfo(ScreenValue1, ScreenValue2, ImageId, Size))) return EFI_ABORTED;
  if (*Size == 0 || *Size > ConsentImageSizeLimit(ScreenValue1, ScreenValue2)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Fetches the Size bytes of image ImageId into Bytes, chunk by chunk; EFI_ABORTED when a chunk
// fails. Each chunk moves on by at least one byte and never beyond Size.
EFI_STATUS GetConsentImageBytes(UINT32 ImageId, UINT8 *Bytes, UINT32 Size) {
  UINT32 Offset = 0;
  UINT32 Remaining = Size;
  while (Remaining != 0) {
    const UINT32 Count = Remaining < CONSENT_IMAGE_CHUNK_MAX ? Remaining : CONSENT_IMAGE_CHUNK_MAX;
    UINT32 Length = 0;
    if (EFI_ERROR(GetConsentImageChunk(ImageId, Offset, Count, Bytes + Offset, &Length))) return EFI_ABORTED;
    Offset += Length;
    Remaining -= Length;
  }
  return EFI_SUCCESS;
}

// The decoder leaves the rows in screen order. A scratch row of Width x 4 bytes is still taken
// and given back, so that the display's allocations, and its failure when the pool cannot give
// that row (EFI_DEVICE_ERROR), stay those of a flip through a scratch row.
EFI_STATUS TakeScratchRow(UINT32 Width) {
  PoolGuard ScratchRow(AllocateZeroPool(Width * sizeof(UINT32)));
  return ScratchRow ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS ShowConsentScreen() {
  UINT32 KeyCode = KEY_NONE;
  BootUiProtocol *Ui;
  EFI_STATUS Status = LocateProtocol(&Ui);
  if (EFI_ERROR(Status)) return Status;

  // The engine paces the display: each poll carries the key last read, and the loop ends only
  // on the engine's end id, after the answer to an Escape, or on a failure.
  for (;;) {
    UINT32 ImageId = 0;
    if (EFI_ERROR(PollConsentScreen(gRequestsState.LastShownConsentImageId, KeyCode, &ImageId))) {
      return EFI_DEVICE_ERROR;
    }
    if (ImageId == CONSENT_IMAGE_END) return EFI_SUCCESS;

    if (ImageId != gRequestsState.LastShownConsentImageId) {
      // The boot UI client looks the protocol up afresh for each of these calls.
      UINT16 ScreenValue1 = 0;
      UINT16 ScreenValue2 = 0;
      if (EFI_ERROR(BootUiGetScreenResolution(&ScreenValue1, &ScreenValue2))) return EFI_DEVICE_ERROR;
      UINT32 Width = 0;
      UINT32 Height = 0;
      UINT32 *Pixels = nullptr;
      if (EFI_ERROR(FetchConsentImage(ScreenValue1, ScreenValue2, ImageId, &Width, &Height, &Pixels))) {
        return EFI_DEVICE_ERROR;
      }
      PoolGuard PixelBuffer(Pixels);
      if (EFI_ERROR(BootUiDrawImage(Pixels, Width, Height))) return EFI_DEVICE_ERROR;
    }
    gRequestsState.LastShownConsentImageId = ImageId;

    // The engine has answered the Escape key: its answer is on screen and the display ends.
    if (KeyCode == KEY_ESCAPE) return EFI_SUCCESS;
    Status = BootUiReadKey(&KeyCode);
    if (EFI_ERROR(Status)) return Status;
  }
}

EFI_STATUS FetchConsentImage(UINT16 ScreenValue1, UINT16 ScreenValue2, UINT32 ImageId, UINT32 *Width, UINT32 *Height,
                             UINT32 **Pixels) {
  if (Width == nullptr || Height == nullptr || Pixels == nullptr) return EFI_INVALID_PARAMETER;

  UINT32 Size = 0;
  EFI_STATUS Status = GetConsentImageSize(ScreenValue1, ScreenValue2, ImageId, &Size);
  if (EFI_ERROR(Status)) return Status;
  PoolGuard Image(AllocateZeroPool(Size));
  if (!Image) return EFI_OUT_OF_RESOURCES;
  const UINT8 *const Bytes = Image.Get();
  if (EFI_ERROR(GetConsentImageBytes(ImageId, Image.Get(), Size))) return EFI_ABORTED;
  if (Size < BMP_PIXEL_DATA_OFFSET) return EFI_INVALID_PARAMETER;

  const UINT32 ImageWidth = ReadUnaligned32(Bytes + BMP_WIDTH_OFFSET);
  const UINT32 ImageHeight = ReadUnaligned32(Bytes + BMP_HEIGHT_OFFSET);
  if (ImageWidth > IMAGE_SIDE_MAX || ImageHeight > IMAGE_SIDE_MAX) return EFI_OUT_OF_RESOURCES;
  // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): both sides <= IMAGE_SIDE_MAX: fits.
  const UINT32 PixelBytes = ImageWidth * ImageHeight * sizeof(UINT32);
  // No zero fill: the decoder writes every pixel, decoded or zero, whatever it returns.
  PoolGuard PixelBuffer(AllocatePool(PixelBytes));
  if (!PixelBuffer) return EFI_OUT_OF_RESOURCES;

  Status = DecodeRle4Rows(PixelBuffer.Get<UINT32>(), Bytes + BMP_PIXEL_DATA_OFFSET, Size - BMP_PIXEL_DATA_OFFSET,
                          ImageWidth, ImageHeight, Bytes + BMP_COLOUR_TABLE_OFFSET);
  Image.Free();
  if (EFI_ERROR(Status)) return Status;
  Status = TakeScratchRow(ImageWidth);
  if (EFI_ERROR(Status)) return Status;

  *Width = ImageWidth;
  *Height = ImageHeight;
  *Pixels = static_cast<UINT32 *>(PixelBuffer.Release());
  return EFI_SUCCESS;
}
