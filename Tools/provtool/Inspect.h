// SPDX-License-Identifier: BSD-2-Clause-Patent
// provtool show: what a provisioning file holds, as the driver reads it: the header, then each
// slot with its state and its entries decoded by name, including what the driver would not
// recognise or would stop at.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "FileView.h"
#include "ProvtoolBytes.h"
#include "Uefi.h"

namespace provtool {

// The file as a JSON model (the form of show --json). Reveal: credentials in the clear.
nlohmann::ordered_json DescribeFile(const Bytes &File, bool Reveal);
// The same one slot at a time: Head gets the model without "Slots" (Size, Header), Each every
// slot's model in order, none kept. Returns the number of slots that lie past the file's end.
uint64_t DescribeFileInParts(const FileView &File, bool Reveal,
                             const std::function<void(const nlohmann::ordered_json &)> &Head,
                             const std::function<void(const nlohmann::ordered_json &)> &Each);

// The model as text for people.
std::string RenderDescription(const nlohmann::ordered_json &Model);
// show's output (text, or with Json the model), handed to Out piece by piece.
void WriteDescription(const FileView &File, bool Reveal, bool Json,
                      const std::function<void(const std::string &)> &Out);

// Value.dump(2) for a value that sits Depth levels deep in an object printed with dump(2): what
// show --json and check --all --json print piece by piece is the text of the whole printed at once.
std::string IndentedJson(const nlohmann::ordered_json &Value, size_t Depth);

// The registry form of a GUID: {71FB16B5-CB87-4AF9-B441-CA7B383578F9}.
std::string GuidText(const EFI_GUID &Guid);

// "2.0" for a format of the accepted table, or nothing.
std::string FormatName(const EFI_GUID &Guid, uint8_t Major, uint8_t Minor);

}  // namespace provtool
