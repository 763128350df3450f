// SPDX-License-Identifier: BSD-2-Clause-Patent
// provtool show: what a provisioning file holds, as the driver reads it: the header, then each
// slot with its state and its entries decoded by name, including what the driver would not
// recognise or would stop at.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ProvtoolBytes.h"
#include "Uefi.h"

namespace provtool {

// The file as a JSON model (the form of show --json). Reveal: credentials in the clear.
nlohmann::ordered_json DescribeFile(const Bytes &File, bool Reveal);

// The model as text for people.
std::string RenderDescription(const nlohmann::ordered_json &Model);

// The registry form of a GUID: {71FB16B5-CB87-4AF9-B441-CA7B383578F9}.
std::string GuidText(const EFI_GUID &Guid);

// "2.0" for a format of the accepted table, or nothing.
std::string FormatName(const EFI_GUID &Guid, uint8_t Major, uint8_t Minor);

}  // namespace provtool
