// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names and readable fields of the engine's messages, for the request records and the
// timeline. Credentials are shown only as their length unless ShowSecrets asks for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::enginedecode {

std::string KernelName(uint32_t Code);   // "GetEngineSetting"; "Kernel0x1234" when unknown
std::string CommandName(uint32_t Code);  // "ControlHostConfiguration"; "Command0x04001234"
std::string KernelRequest(uint32_t Code, const std::vector<uint8_t> &Request, bool ShowSecrets = false);
std::string KernelReply(uint32_t Code, const std::vector<uint8_t> &Reply);
std::string CommandRequest(uint32_t Code, const std::vector<uint8_t> &Request);  // framed, header included
std::string CommandReply(uint32_t Code, const std::vector<uint8_t> &Reply);

}  // namespace sim::enginedecode
