// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fleets: one record per machine, made from a template description (whose one record is the
// pattern) and a list of per-machine values, in the order of the list.
//
//   CSV:  HostName,WordSetting          JSON: [{"HostName": "ws-0001", "WordSetting": 7},
//         ws-0001,7                            {"HostName": "ws-0002"}]
//         ws-0002,
//
// A column (a key) names an entry of the catalogue, or "Scrambled": its value replaces that
// entry in the record, or is added at the end of the entries when the template has none. An
// empty CSV cell, or a key left out, keeps the template's value. A CSV cell is read as the
// entry's value form (numbers for numbers, true/false for flags, text for texts); a cell of a
// structured entry (HashToAdd, WiredIpv4Parameters, Ipv6Config) holds its JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace provtool {

// Most machines in one list: each record takes a slot of at least one block.
constexpr size_t MAX_FLEET_MACHINES = 100000;

// The description of the fleet's file: the template with its one record repeated, once per
// machine. A list that starts with "[" is JSON, any other is CSV. Throws DescriptionError
// naming the list, its line (CSV) or machine, and the rule broken.
nlohmann::ordered_json ExpandFleet(const nlohmann::ordered_json &Template, const std::string &ListText,
                                   const std::string &ListName);

}  // namespace provtool
