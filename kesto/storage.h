// Standard and dummy storage callback sets (public in kesto.h), and the name
// rules the standard storage applies, exposed for the checkpoint writer and
// tests.
#pragma once

#include <cstdint>

#include "kesto/kesto.h"

namespace kesto {

// Segment number of a transfer name: the decimal digits after the first "-"
// (to the end of the name); a name without "-" must be 32 characters long and
// its number is the digits from character 28 on. -1 when there is none.
int get_seg_no(const char* name);

// True when `name` may name a transfer: not empty, shorter than 256 bytes, no
// "/", no "..", no control character.
bool ValidTransferName(const char* name);

// True when `name` may name a side file beside the data: not empty, shorter
// than 256 bytes, no "/", no control character, not "." or "..".
bool ValidSideFileName(const char* name);

// Renames side file `from` to `to` when `ops` is a standard storage set
// (atomically, then syncs the directory): 0, -1 on failure, or
// KESTO_ERR_NOT_SUPPORTED for any other callback set.
int StorageRenameSideFile(const IOUtilOps* ops, const char* from, const char* to);

}  // namespace kesto
