// Checkpoint file of a transfer: ".<name>.cbm" beside the data, version 2.
// Layout (big-endian): "CBM", version 2, length (n + 24), block size u16,
// 6 zero bytes, file size i64, resume offset i64, n bitmap bytes, CRC-32/MPEG-2
// of everything before it. Reached only through the storage callbacks, always
// with KESTO_IO_SIDE_FILE.
#pragma once

#include <cstdint>
#include <vector>

#include "kesto/bitmap.h"
#include "kesto/kesto.h"

namespace kesto {

inline constexpr int kCheckpointHeader = 32;
inline constexpr int kCheckpointOverhead = 36;  // header and CRC

// ".<name>.cbm" into buffer: 0, or KESTO_ERR_INVALID when it does not fit
// (the name must be shorter than length - 6).
int GetBitmapFilename(const char* name, char* buffer, int length);

// The file image of a list: the bytes from posFirst to usedLen, the resume
// offset of byte posFirst, taken under the list's lock (a consistent
// snapshot while another thread sets bits). KESTO_ERR_INVALID for a block
// size outside 1..65535, KESTO_ERR_NO_MEMORY.
int BuildCBMImage(BitmapList* list, std::vector<uint8_t>* image);

// Saves the list's checkpoint: writes ".<name>.cbm.tmp", checks the write
// and the close, then renames it over ".<name>.cbm" (a storage that cannot
// rename gets the checked image written over the file, then the temporary
// is removed). 0, KESTO_ERR_INVALID (name or list), KESTO_ERR_NO_MEMORY,
// KESTO_ERR_STORAGE (open, write, close or rename failed; the previous
// checkpoint is left as it was). The image is taken under the list's lock.
int SaveCBMFile(BitmapList* list, const IOUtilOps* ops, const char* name);

// Saves an image made by BuildCBMImage the same way (temporary, checks,
// rename): the same results as SaveCBMFile. For a snapshot taken earlier.
int SaveCBMImage(const IOUtilOps* ops, const char* name, const std::vector<uint8_t>& image);

// Loads the checkpoint of `name` (the temporary one when the file itself is
// missing or unusable). Null when there is none usable: missing, empty, short,
// foreign, bad CRC or fields, or, when expectFileSize / expectBlockSize are
// above 0, a file size or block size other than the transfer's. The list has
// posFirst 0 and bit 0 at the resume offset; loadedEnd is set.
BitmapList* LoadCBMFile(const IOUtilOps* ops, const char* name, int64_t expectFileSize, int expectBlockSize);

// True when a loaded list describes this transfer (file size and block
// size); values of 0 or less are not compared.
bool CheckpointMatches(const BitmapList* list, int64_t fileSize, int blockSize);

// Fills an empty list (CreateBitmapList(0, 0, 0, 0)) from a version-2 image:
// 0, KESTO_ERR_CHECKPOINT_CRC, KESTO_ERR_CHECKPOINT_LENGTH, KESTO_ERR_NO_MEMORY.
int ParseCBMVer2(BitmapList* list, const uint8_t* bytes, int64_t length);

// Removes the checkpoint (and a left-over temporary): 0, or KESTO_ERR_INVALID
// when the name does not fit. Storage results are ignored.
int DeleteCBMFile(const IOUtilOps* ops, const char* name);

}  // namespace kesto
