// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware harness's freestanding pieces, compiled into the host parity test: the scenario
// parser with its fault plan and the event-line formats, so both sides read the same scenario file the same way and
// write the same lines.
#include "../../Firmware/Common/DriverFaultPlan.cpp"
#include "../../Firmware/Common/ParityLines.cpp"
#include "../../Firmware/Common/ScenarioFile.cpp"
