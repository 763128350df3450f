// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ways a scenario gives bytes: inline hex or base64, text, a real file (a path relative to
// the scenario), a provisioning file described entry by entry (made with the test suite's
// provisioning-file builder), or a generated consent picture (a 16-colour RLE4 BMP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JsonReader.h"

namespace mbsim {

using Bytes = std::vector<uint8_t>;

struct SourceContext {
  std::string BaseDir;                // relative paths start here
  std::vector<std::string> *Secrets;  // credentials found in provisioning descriptions and files
};

struct ByteSource {
  Bytes Data;
  std::optional<std::string> HostPath;  // set when the bytes came from a real file
};

// Hexadecimal digits, with optional blanks, colons or dashes between byte pairs.
Bytes ParseHex(const JsonNode &Node);
// Standard base64, padding optional, blanks ignored.
Bytes ParseBase64(const JsonNode &Node);
// A real file, relative to the scenario's folder unless absolute (at most 64 MiB).
Bytes ReadHostFile(const JsonNode &Node, const std::string &BaseDir, std::string *Resolved = nullptr);

// An object with exactly one of the allowed forms: "hex", "base64", "text", "path",
// "provisioning", "picture". Other keys given in Extra are allowed beside it (read by the caller).
ByteSource ReadByteSource(const JsonNode &Node, const SourceContext &Context, bool AllowProvisioning, bool AllowPicture,
                          std::initializer_list<const char *> Extra = {});

// A provisioning file from its description (docs/scenarios.md, "Provisioning files").
Bytes BuildProvisioningFile(const JsonNode &Node, const SourceContext &Context);

// A consent picture: Width x Height pixels of bands and a frame, as a 16-colour RLE4 BMP.
Bytes MakePicture(uint32_t Width, uint32_t Height);

// The credentials a provisioning file carries (CurrentCredential and NewCredential values of
// every record, as stored and unscrambled), for the pool's secret check. A file that is not a
// provisioning file gives none.
std::vector<std::string> CredentialsInFile(const Bytes &File);

}  // namespace mbsim
