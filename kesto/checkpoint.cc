// Checkpoint file writer, reader and removal.
#include "kesto/checkpoint.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kesto/coding.h"
#include "kesto/log.h"
#include "kesto/storage.h"

namespace kesto {
namespace {

// Turns a transfer's block bitmap into a checkpoint image, stores it through the caller's storage
// callbacks, and rebuilds a list from it later. Saving snapshots the list under its lock, then
// writes the temporary file and moves it into place with no lock held, so slow storage does not
// block threads that set bits. Loading tries the file, then the temporary, and accepts an image
// only after its size, magic, CRC and fields agree. The writer drops the full bytes before
// posFirst and moves the resume offset forward instead, so bit 0 of a loaded list is the block at
// that offset.
constexpr int kNameBuffer = 4096;
constexpr char kTempSuffix[] = ".tmp";
// totalBits fits an int, so a bitmap never needs more than 2^28 bytes.
constexpr int64_t kMaxImage = kCheckpointOverhead + (int64_t{1} << 28);

// False when the result was cut off. The suffix makes this the tighter limit on names: a name of
// 4086 characters gives a 4091-character file and a 4095-character temporary, which just fits with
// its terminator.
bool tempName(const char* file, char* out) {
  int n = std::snprintf(out, kNameBuffer, "%s%s", file, kTempSuffix);
  return n > 0 && n < kNameBuffer;
}

// Writes the whole image to a side file and checks every step.
int writeImage(const IOUtilOps* ops, const char* file, const std::vector<uint8_t>& image) {
  // Create is optional and its result is ignored, because the Open that follows decides whether
  // the file can be written.
  if (ops->Create) (void)ops->Create(file, 1, KESTO_IO_SIDE_FILE, ops->pPrivData);
  void* h = ops->Open(file, KESTO_IO_SIDE_FILE | KESTO_IO_MODE_WRITE_NEW, ops->pPrivData);
  if (!h) return KESTO_ERR_STORAGE;
  int w = ops->Write(h, image.data(), static_cast<int>(image.size()), ops->pPrivData);
  // The handle is closed even after a short write, and a failing close counts as a failed save,
  // since storage may report delayed write errors only there.
  int c = ops->Close(h, ops->pPrivData);
  if (w != static_cast<int>(image.size()) || c < 0) {
    KESTO_LOG(kLogError, "Write CBM file %s failed: write %d of %d, close %d\n", file, w,
              static_cast<int>(image.size()), c);
    return KESTO_ERR_STORAGE;
  }
  return 0;
}

// Reads one side file and parses it; null when it is not a usable checkpoint.
BitmapList* loadOne(const IOUtilOps* ops, const char* file) {
  int64_t size = 0;
  // The size is bounded before anything is allocated, so a huge file cannot force a huge buffer.
  // The bound also keeps the cast to int for Read exact.
  if (!ops->Stat || ops->Stat(file, KESTO_IO_SIDE_FILE, &size, ops->pPrivData) < 0 || size <= 0 || size > kMaxImage) {
    return nullptr;
  }
  void* h = ops->Open(file, KESTO_IO_SIDE_FILE | KESTO_IO_MODE_READ, ops->pPrivData);
  if (!h) return nullptr;
  std::vector<uint8_t> image;
  BitmapList* list = nullptr;
  try {
    image.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    ops->Close(h, ops->pPrivData);
    return nullptr;
  }
  int r = ops->Read(h, image.data(), static_cast<int>(size), ops->pPrivData);
  // A short read is rejected here. The size test comes before memcmp and image[3], which need four
  // bytes.
  if (r == size && size >= 4 && std::memcmp(image.data(), "CBM", 3) == 0 && image[3] == 2) {
    list = CreateBitmapList(0, 0, 0, 0);
    // A failed parse may leave the list partly set up, so it is destroyed rather than reused.
    if (list && ParseCBMVer2(list, image.data(), size) != 0) {
      DestroyBitmapList(list);
      list = nullptr;
    }
  }
  ops->Close(h, ops->pPrivData);
  return list;
}

}  // namespace

int GetBitmapFilename(const char* name, char* buffer, int length) {
  // The dot, ".cbm" and the terminator take 6 bytes, so snprintf below cannot truncate.
  if (!name || !buffer || length <= 0 || static_cast<int64_t>(std::strlen(name)) >= length - 6) {
    return KESTO_ERR_INVALID;
  }
  std::snprintf(buffer, length, ".%s.cbm", name);
  return 0;
}

int BuildCBMImage(BitmapList* l, std::vector<uint8_t>* image) {
  // The block size is stored in 16 bits; a larger one would be cut and give a wrong resume offset
  // on load.
  if (l->blockSize <= 0 || l->blockSize > 0xFFFF) return KESTO_ERR_INVALID;
  std::lock_guard<std::mutex> g(l->lock);
  // Only posFirst .. usedLen - 1 is stored. The difference is negative when posFirst has passed
  // usedLen, and then the image carries no bitmap bytes.
  int n = l->usedLen - l->posFirst;
  if (n < 0) n = 0;
  // The resume offset is the first byte of the block that bit 0 of the stored bitmap stands for.
  // With firstBlock 100, posFirst 10 and blockSize 1000 it is (80 + 100) * 1000 = 180000. It must
  // be a multiple of the block size, or ParseCBMVer2 refuses the image.
  int64_t resume = (l->posFirst != 0 || l->firstBlock != 0)
                       ? (8 * static_cast<int64_t>(l->posFirst) + l->firstBlock) * l->blockSize
                       : l->offset - l->offset % l->blockSize;
  try {
    image->assign(static_cast<size_t>(n) + kCheckpointOverhead, 0);
  } catch (const std::bad_alloc&) {
    return KESTO_ERR_NO_MEMORY;
  }
  uint8_t* p = image->data();
  std::memcpy(p, "CBM", 3);
  p[3] = 2;
  // The length counts the bytes from offset 8 up to the CRC: 24 of header plus n. The parser
  // checks it as field + 12 == length. Bytes 10 to 15 keep the zeros from assign.
  PutU32BE(p + 4, static_cast<uint32_t>(n + 24));
  PutU16BE(p + 8, static_cast<uint16_t>(l->blockSize));
  PutU64BE(p + 16, static_cast<uint64_t>(l->fileSize));
  PutU64BE(p + 24, static_cast<uint64_t>(resume));
  if (n > 0) std::memcpy(p + kCheckpointHeader, l->data + l->posFirst, n);
  uint32_t crc = kesto_crc32(p, static_cast<size_t>(n) + kCheckpointHeader);
  PutU32BE(p + kCheckpointHeader + n, crc);
  KESTO_LOG(kLogDebug, "Save CBM file: crc-> 0x%x, len->%d\n", crc, n + kCheckpointHeader);
  return 0;
}

int SaveCBMFile(BitmapList* l, const IOUtilOps* ops, const char* name) {
  if (!l) return KESTO_ERR_INVALID;
  std::vector<uint8_t> image;
  int r = BuildCBMImage(l, &image);
  if (r != 0) return r;
  return SaveCBMImage(ops, name, image);
}

int SaveCBMImage(const IOUtilOps* ops, const char* name, const std::vector<uint8_t>& image) {
  char file[kNameBuffer], temp[kNameBuffer];
  if (!ops || !ops->Open || !ops->Write || !ops->Close || image.empty() ||
      GetBitmapFilename(name, file, kNameBuffer) != 0 || !tempName(file, temp)) {
    return KESTO_ERR_INVALID;
  }
  int r = writeImage(ops, temp, image);
  if (r != 0) {
    // Removes a partly written temporary; the previous checkpoint has not been touched yet.
    if (ops->Delete) (void)ops->Delete(temp, KESTO_IO_SIDE_FILE, ops->pPrivData);
    return r;
  }
  r = StorageRenameSideFile(ops, temp, file);
  if (r == KESTO_ERR_NOT_SUPPORTED) {
    // No rename through these callbacks: the checked temporary stays until
    // the file itself has been written and checked.
    r = writeImage(ops, file, image);
    // The temporary goes only after the direct write succeeded. If that write failed, the
    // temporary is still complete and LoadCBMFile falls back to it.
    if (r == 0 && ops->Delete) (void)ops->Delete(temp, KESTO_IO_SIDE_FILE, ops->pPrivData);
  } else if (r != 0) {
    KESTO_LOG(kLogError, "Rename CBM file %s failed\n", temp);
    r = KESTO_ERR_STORAGE;
  }
  return r;
}

bool CheckpointMatches(const BitmapList* l, int64_t fileSize, int blockSize) {
  return (fileSize <= 0 || l->fileSize == fileSize) && (blockSize <= 0 || l->blockSize == blockSize);
}

BitmapList* LoadCBMFile(const IOUtilOps* ops, const char* name, int64_t expectFileSize, int expectBlockSize) {
  char file[kNameBuffer], temp[kNameBuffer];
  if (!ops || !ops->Open || !ops->Read || !ops->Close || GetBitmapFilename(name, file, kNameBuffer) != 0 ||
      !tempName(file, temp)) {
    return nullptr;
  }
  BitmapList* l = loadOne(ops, file);
  // The temporary is tried only when the file itself cannot be used. A usable file that describes
  // another transfer is discarded below without a second try.
  if (!l) l = loadOne(ops, temp);
  if (l && !CheckpointMatches(l, expectFileSize, expectBlockSize)) {
    KESTO_LOG(kLogWarning, "Discard cbm of %s: file size %lld block size %d, transfer has %lld and %d\n", name,
              static_cast<long long>(l->fileSize), l->blockSize, static_cast<long long>(expectFileSize),
              expectBlockSize);
    DestroyBitmapList(l);
    l = nullptr;
  }
  return l;
}

int ParseCBMVer2(BitmapList* l, const uint8_t* p, int64_t length) {
  // With at least 36 bytes, the fixed header reads and the CRC read below stay inside the buffer.
  if (length < kCheckpointOverhead) return KESTO_ERR_CHECKPOINT_LENGTH;
  uint32_t stored = GetU32BE(p + length - 4);
  if (stored != kesto_crc32(p, static_cast<size_t>(length - 4))) {
    KESTO_LOG(kLogError, "CRC incorrect 0x%x, length: %d \n", stored, static_cast<int>(length - 4));
    return KESTO_ERR_CHECKPOINT_CRC;
  }
  uint32_t field = GetU32BE(p + 4);
  int b = GetU16BE(p + 8);
  int64_t c = static_cast<int64_t>(GetU64BE(p + 16));
  int64_t d = static_cast<int64_t>(GetU64BE(p + 24));
  // A resume offset off a block boundary could never be handed to a sender.
  if (static_cast<int64_t>(field) + 12 != length || field < 24 || b == 0 || c <= 0 || d < 0 || d >= c || d % b != 0) {
    return KESTO_ERR_CHECKPOINT_LENGTH;
  }
  if (!BitmapListInit(l, c, d, b)) return KESTO_ERR_NO_MEMORY;
  // The image may hold fewer bytes than the bitmap, since it ends at usedLen; the rest stays zero
  // from BitmapListInit, meaning not held. Extra bytes are dropped.
  int64_t copied = static_cast<int64_t>(field) - 24;
  if (copied > l->size) copied = l->size;
  if (copied > 0) std::memcpy(l->data, p + kCheckpointHeader, static_cast<size_t>(copied));
  // Bits past the range are not blocks; a damaged or foreign file may carry them.
  if (copied == l->size && (l->totalBits & 7)) {
    // Keeps the top totalBits % 8 bits of the last byte. With 3 bits left, 0xFF00 >> 3 is 0x1FE0,
    // whose low byte 0xE0 keeps the first three. This must come before CountBits, or setCount
    // could exceed totalBits.
    l->data[l->size - 1] &= static_cast<uint8_t>(0xFF00u >> (l->totalBits & 7));
  }
  l->sendCursor = 0;
  l->posFirst = 0;
  l->usedLen = static_cast<int>(copied);
  l->setCount.store(CountBits(l->data, static_cast<int>(copied)), std::memory_order_relaxed);
  // End of the span the copied bytes describe, capped at the file size: d = 180000, 2 bytes and b
  // = 1000 give 180000 + 16 * 1000 = 196000.
  int64_t end = d + 8 * copied * b;
  l->loadedEnd = end < c ? end : c;
  KESTO_LOG(kLogInfo, "Load cbm-> file size: %lld, offset: %lld, bits: %d, bits_count:%d\n", static_cast<long long>(c),
            static_cast<long long>(d), static_cast<int>(l->totalBits), l->setCount.load(std::memory_order_relaxed));
  return 0;
}

int DeleteCBMFile(const IOUtilOps* ops, const char* name) {
  char file[kNameBuffer], temp[kNameBuffer];
  if (!ops || GetBitmapFilename(name, file, kNameBuffer) != 0 || !tempName(file, temp)) {
    return KESTO_ERR_INVALID;
  }
  // Both names must go, because LoadCBMFile would otherwise pick up a left-over temporary.
  if (ops->Delete) {
    (void)ops->Delete(file, KESTO_IO_SIDE_FILE, ops->pPrivData);
    (void)ops->Delete(temp, KESTO_IO_SIDE_FILE, ops->pPrivData);
  }
  return 0;
}

}  // namespace kesto
