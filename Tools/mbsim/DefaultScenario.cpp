// SPDX-License-Identifier: BSD-2-Clause-Patent
// The built-in scenario, written as a scenario file so that `mbsim --dump-default` gives a
// starting point for one's own.
#include "Scenario.h"

namespace mbsim {

// Supplies a complete scenario as JSON text, kept in one string that is built on the first call
// and returned by reference from then on. Its parts depend on each other: both records carry the
// engine's credential as their CurrentCredential, so a change to one must be made in all three
// places, and there is a record for each of the two boots. The capitalised "Format" and "Records"
// keys send the provisioning node to provtool's description parser instead of the lower-case
// builder form.
const std::string &DefaultScenarioText() {
  // In a raw string the backslashes stay as typed, so the two before setup.bin reach the JSON
  // parser as an escape for one. The text must not contain a closing parenthesis directly followed
  // by a double quote, which would end the literal early.
  static const std::string Text = R"({
  "name": "Provisioning from a USB stick",
  "description": "A PC whose manageability engine is present and ready boots twice with a USB stick plugged in. The stick holds \\setup.bin, a provisioning file of two records. At each boot the driver finds the file, asks the user, checks the record's credential with the engine, sends the record's settings and marks the record consumed in the file, so the second boot takes the next record.",
  "policy": {
    "comment": "The platform allows provisioning from removable media.",
    "flags": ["removableMediaProvisioning"]
  },
  "traceControl": 5,
  "engine": {
    "comment": "The engine's credential, which the records must carry.",
    "credential": "Engine-Admin1"
  },
  "volumes": [
    {
      "name": "usb0",
      "usb": true,
      "files": {
        "setup.bin": {
          "provisioning": {
            "comment": "provtool's description form: the same file as provtool create makes from it.",
            "Format": "1.0",
            "Records": [
              {
                "Comment": "Record 1: workstation ws-0042.",
                "Entries": [
                  {"CurrentCredential": "Engine-Admin1"},
                  {"HostName": "ws-0042"},
                  {"DomainName": "corp.example.com"},
                  {"ServerName": "mgmt.corp.example.com"},
                  {"ServerPort": 16993},
                  {"HashToAdd": {"Algorithm": "SHA-256",
                                 "Digest": "5F1C9E0B7A3D4C2E8F6A1B0D9C7E5F3A2B4D6C8E0F1A3B5C7D9E1F2A4B6C8D0E",
                                 "Name": "Corp Root CA"}}
                ]
              },
              {
                "Comment": "Record 2: workstation ws-0043.",
                "Entries": [
                  {"CurrentCredential": "Engine-Admin1"},
                  {"HostName": "ws-0043"},
                  {"DomainName": "corp.example.com"},
                  {"ServerName": "mgmt.corp.example.com"},
                  {"ServerPort": 16993}
                ]
              }
            ]
          }
        }
      }
    }
  ],
  "boots": [
    {
      "title": "the stick is plugged in; the user applies the first record",
      "ui": {"keys": [{"afterMs": 2500, "key": "Enter"}, {"afterMs": 1200, "key": "Enter"}]}
    },
    {
      "title": "the next boot takes the second record",
      "ui": {"keys": [{"afterMs": 1800, "key": "Enter"}, {"afterMs": 900, "key": "Enter"}]}
    }
  ]
}
)";
  return Text;
}

}  // namespace mbsim
