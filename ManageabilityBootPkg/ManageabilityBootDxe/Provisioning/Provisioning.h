// SPDX-License-Identifier: BSD-2-Clause-Patent
// Provisioning from removable media: the provisioning file on a USB stick and the run of its
// record.
#pragma once

#include "ProtocolBindings.h"

#pragma pack(push, 1)
struct ProvisioningContext {
  UINT8 Found;
  UINT8 *RecordBuffer;
  UINT32 RecordBytes;
  EFI_FILE_PROTOCOL *File;
};
static_assert(sizeof(ProvisioningContext) == 21);
#pragma pack(pop)

// Looks on the USB file systems, in the firmware's order, for a provisioning file with a valid
// header and a record to run; TRUE with the file and the record held in Context.
BOOLEAN FindProvisioningFile(ProvisioningContext *Context);
// Runs the held record inside the host-configuration bracket and consumes it in the file
// (ConsumeRecord); the file and the record (wiped) are released on every path.
VOID RunProvisioning(ProvisioningContext *Context);
// Reads the file's header and its size; FALSE on a null pointer, a short read or file
// information that cannot be had.
BOOLEAN ReadProvisioningHeader(EFI_FILE_PROTOCOL *File, UINT8 *Header, UINT64 *FileSize);
// Loads the record that the header names into a pool buffer held by Context; FALSE, nothing
// held, for a header that fails its check, no pool or a short read.
BOOLEAN LoadNextRecord(EFI_FILE_PROTOCOL *File, ProvisioningContext *Context);
// Writes the slot back cleared and advances the header's consumed count, unless the header
// cannot be read or has no record left, the record is still pending, the file keeps its records
// or the slot no longer matches the record held.
VOID ConsumeRecord(ProvisioningContext *Context, const UINT8 *WorkingRecord);
// Runs the record once the user consents (EFI_SUCCESS, nothing done, otherwise) and writes it
// back, no longer pending, when the run completes. RecordBytes: the size of the buffer that the
// caller holds; the interpreter never reads or writes beyond it. EFI_ABORTED for a record that
// fails its check; EFI_OUT_OF_RESOURCES; or the status with which a step ended the run.
EFI_STATUS ApplyProvisioningRecord(UINT8 *Record, UINT32 RecordBytes);
