// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver that the simulated platform runs, whole: every subsystem's header, for the platform
// and for the tests that call into any part of the driver.
#pragma once

#include "Core/Core.h"
#include "Engine/Engine.h"
#include "Guards.h"
#include "Platform/Platform.h"
#include "Provisioning/Provisioning.h"
#include "RemoteAssistance/RemoteAssistance.h"
#include "Requests/Requests.h"
#include "Ui/BootUiClient.h"
#include "UserMessages.h"

#include <Guid/GlobalReset.h>
#include <Guid/ManageabilityDxeConfig.h>
#include <Guid/ManageabilityHob.h>
