// SPDX-License-Identifier: BSD-2-Clause-Patent
// The values of provisioning entries in a description: text, numbers, booleans, addresses,
// digests and the two structured values, to the bytes of the file and back. Every value is
// checked by the driver's own rule for its entry (CheckProvisioningEntryValue), after the
// tool's checks of the value's type and range.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Provisioning/ProvisioningFormat.h"
#include "ProvtoolBytes.h"

namespace provtool {

// Where a credential comes from when the description names a source instead of the text.
struct SecretInputs {
  // The value of an environment variable, or nothing when it is not set.
  std::function<std::optional<Bytes>(const std::string &Name)> Environment;
  // The next line of standard input without its line end, or nothing at the end of the input.
  // Prompt is shown (on standard error) only when the input is a terminal, which does not echo;
  // Twice: a terminal asks again and the two must match (a new credential).
  std::function<std::optional<Bytes>(const std::string &Prompt, bool Twice)> StandardInputLine;
  // The process's environment and standard input.
  static SecretInputs OfProcess();
};

bool IsCredentialEntry(const ProvisioningEntryRule &Rule);

// How a value is written in one word (a cell of a fleet's CSV list): as text, as a number or
// true/false, or as JSON (the structured values).
enum class ValueForm { Text, Number, Structured };
ValueForm ValueFormOf(const ProvisioningEntryRule &Rule);

// The value bytes of an entry from its description value. Throws DescriptionError with a
// message that names the rule broken (never the text of a credential). Prompt: what a terminal
// shows when a credential is read from standard input.
Bytes EncodeEntryValue(const ProvisioningEntryRule &Rule, const nlohmann::ordered_json &Value,
                       const SecretInputs &Inputs, const std::string &Prompt);

// The description form of a value that passed the driver's check. A credential comes out as
// {"Hidden": true, "Length": n} unless Reveal.
nlohmann::ordered_json DecodeEntryValue(const ProvisioningEntryRule &Rule, const uint8_t *Value, uint16_t Length,
                                        bool Reveal);

// The raw form of any value, {"Hex": "..."}: what show gives for a value that breaks its rule.
nlohmann::ordered_json RawValue(const uint8_t *Value, uint16_t Length);

// The entry's rule in words: "length 1 to 224", "length 1, value 0 or 1".
std::string RuleText(const ProvisioningEntryRule &Rule);

}  // namespace provtool
