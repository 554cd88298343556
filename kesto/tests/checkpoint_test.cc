// Checkpoint file: CRC, the golden image, load/parse errors, re-basing, the
// discard of foreign checkpoints, and the temporary-then-rename save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesto/checkpoint.h"
#include "kesto/kesto.h"
#include "memory_storage.h"
#include "testing/temp_dir.h"

namespace kesto {
namespace {

using kesto_test::MemoryStorage;

constexpr char kName[] = "5f1d0a2b3c4d5e6f70819203-1";
constexpr char kFile[] = ".5f1d0a2b3c4d5e6f70819203-1.cbm";

std::string unhex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

struct ListPtr {
  explicit ListPtr(BitmapList* l) : list(l) {}
  ~ListPtr() { DestroyBitmapList(list); }
  BitmapList* operator->() { return list; }
  BitmapList* list;
};

// 80 blocks of 992 bytes; blocks 0-23, 28-32 and 79 held: posFirst 3, usedLen 10.
BitmapList* goldenList() {
  BitmapList* l = CreateBitmapList(992 * 80, 0, 992, 0);
  for (int b = 0; b < 24; ++b) BitmapListSetBit(l, b);
  for (int b = 28; b <= 32; ++b) BitmapListSetBit(l, b);
  BitmapListSetBit(l, 79);
  return l;
}

constexpr char kGoldenHex[] =
    "43424d020000001f03e000000000000000000000000136000000000000005d00"
    "0f80000000000151e8688b";

// Catches a CRC variant other than CRC-32/MPEG-2.
TEST(Checkpoint, CrcCheckValue) {
  EXPECT_EQ(kesto_crc32("123456789", 9), 0x0376E6E7u);
  EXPECT_EQ(kesto_crc32("", 0), 0xFFFFFFFFu);
}

// Catches any drift of the file format: header fields, byte order, the
// bytes saved from posFirst, the resume offset and the CRC.
TEST(Checkpoint, GoldenImage) {
  ListPtr l(goldenList());
  ASSERT_EQ(l->posFirst, 3);
  ASSERT_EQ(l->usedLen, 10);
  MemoryStorage storage;
  ASSERT_EQ(SaveCBMFile(l.list, storage.ops(), kName), 0);
  std::string image = storage.Get(kFile);
  EXPECT_EQ(image, unhex(kGoldenHex));
  EXPECT_EQ(image.size(), 43u);
  EXPECT_FALSE(storage.Has(std::string(kFile) + ".tmp"));
}

// Catches a loader that accepts damage: every single flipped byte makes the
// load fail.
TEST(Checkpoint, AnyFlippedByteFailsLoad) {
  std::string golden = unhex(kGoldenHex);
  MemoryStorage storage;
  storage.Put(kFile, golden);
  ListPtr ok(LoadCBMFile(storage.ops(), kName, 0, 0));
  ASSERT_NE(ok.list, nullptr);
  for (size_t i = 0; i < golden.size(); ++i) {
    std::string bad = golden;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    storage.Put(kFile, bad);
    ListPtr l(LoadCBMFile(storage.ops(), kName, 0, 0));
    EXPECT_EQ(l.list, nullptr) << "flipped byte " << i;
  }
}

// Catches a re-basing error: the loaded list starts at the saved first
// incomplete byte, and its count adds the held prefix.
TEST(Checkpoint, LoadRebasesList) {
  MemoryStorage storage;
  storage.Put(kFile, unhex(kGoldenHex));
  ListPtr l(LoadCBMFile(storage.ops(), kName, 992 * 80, 992));
  ASSERT_NE(l.list, nullptr);
  EXPECT_EQ(l->offset, 23808);
  EXPECT_EQ(l->firstBlock, 24);
  EXPECT_EQ(l->posFirst, 0);
  EXPECT_EQ(l->usedLen, 7);
  EXPECT_EQ(l->totalBits, 56u);
  EXPECT_EQ(l->setCount, 6);
  EXPECT_EQ(l->loadedEnd, 992 * 80);
  EXPECT_EQ(BitmapListGetCount(l.list), 24 + 6);
  EXPECT_EQ(l->data[0], 0x0F);
  uint8_t node[16];
  int len = sizeof node;
  int64_t off = 0;
  BitmapListGetFirstNode(l.list, node, &len, &off);
  EXPECT_EQ(len, 7);
  EXPECT_EQ(off, 23808);
}

// Catches parse rules: CRC first, then lengths and fields.
TEST(Checkpoint, ParseErrors) {
  std::string golden = unhex(kGoldenHex);
  auto parse = [](std::string image, bool fixCrc) {
    if (fixCrc) {
      uint32_t crc = kesto_crc32(image.data(), image.size() - 4);
      for (int i = 0; i < 4; ++i) image[image.size() - 4 + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
    BitmapList* l = CreateBitmapList(0, 0, 0, 0);
    int r = ParseCBMVer2(l, reinterpret_cast<const uint8_t*>(image.data()), static_cast<int64_t>(image.size()));
    DestroyBitmapList(l);
    return r;
  };
  EXPECT_EQ(parse(golden, false), 0);
  std::string crcBad = golden;
  crcBad[40] ^= 0x10;
  EXPECT_EQ(parse(crcBad, false), KESTO_ERR_CHECKPOINT_CRC);
  struct Case {
    size_t at;
    char value;
  } fields[] = {{7, 0x20}, {8, 0}, {16, 0}, {23, 0}, {31, 0x00}, {24, static_cast<char>(0x80)}};
  for (const Case& c : fields) {
    std::string img = golden;
    img[c.at] = c.value;
    if (c.at == 8) img[9] = 0;                                               // block size 0
    if (c.at == 16 || c.at == 23) img.replace(16, 8, std::string(8, '\0'));  // file size 0
    if (c.at == 31) img.replace(24, 8, unhex("0000000000013600"));           // resume offset = file size
    EXPECT_EQ(parse(img, true), KESTO_ERR_CHECKPOINT_LENGTH) << c.at;
  }
  EXPECT_EQ(parse(golden.substr(0, 35), false), KESTO_ERR_CHECKPOINT_LENGTH);
  std::string misaligned = golden;
  misaligned[31] = static_cast<char>(misaligned[31] + 1);  // resume offset off a block boundary
  EXPECT_EQ(parse(misaligned, true), KESTO_ERR_CHECKPOINT_LENGTH);
}

// Catches a parser that reads past a truncated image: every shorter prefix
// of the golden file fails.
TEST(Checkpoint, EveryShorterPrefixFails) {
  std::string golden = unhex(kGoldenHex);
  for (size_t n = 0; n < golden.size(); ++n) {
    BitmapList* l = CreateBitmapList(0, 0, 0, 0);
    EXPECT_NE(ParseCBMVer2(l, reinterpret_cast<const uint8_t*>(golden.data()), static_cast<int64_t>(n)), 0) << n;
    DestroyBitmapList(l);
  }
}

// Catches foreign or damaged files that load: version 3, a short read, a
// missing or empty file.
TEST(Checkpoint, UnusableFilesGiveNoList) {
  MemoryStorage storage;
  EXPECT_EQ(LoadCBMFile(storage.ops(), kName, 0, 0), nullptr);
  storage.Put(kFile, "");
  EXPECT_EQ(LoadCBMFile(storage.ops(), kName, 0, 0), nullptr);
  std::string v3 = unhex(kGoldenHex);
  v3[3] = 3;
  storage.Put(kFile, v3);
  EXPECT_EQ(LoadCBMFile(storage.ops(), kName, 0, 0), nullptr);
  storage.Put(kFile, "XYZ");
  EXPECT_EQ(LoadCBMFile(storage.ops(), kName, 0, 0), nullptr);
}

// Catches a checkpoint of another transfer being used: a different file
// size or block size is discarded.
TEST(Checkpoint, MismatchIsDiscarded) {
  MemoryStorage storage;
  storage.Put(kFile, unhex(kGoldenHex));
  struct Case {
    int64_t fileSize;
    int blockSize;
    bool loads;
  } cases[] = {{992 * 80, 992, true},   {0, 0, true},    {1000, 0, false},
               {992 * 80, 1316, false}, {0, 980, false}, {992 * 80 + 1, 992, false}};
  for (const Case& c : cases) {
    ListPtr l(LoadCBMFile(storage.ops(), kName, c.fileSize, c.blockSize));
    EXPECT_EQ(l.list != nullptr, c.loads) << c.fileSize << "/" << c.blockSize;
  }
}

// Catches resume offsets not rounded to a block, and an empty bitmap that
// does not round-trip (36 bytes, nothing held from the resume offset).
TEST(Checkpoint, OffsetRoundingAndEmptyBitmap) {
  ListPtr l(CreateBitmapList(5000000, 2500000, 992, 0));
  l->firstBlock = 0;  // as the WebSocket receiver keeps only an offset
  MemoryStorage storage;
  ASSERT_EQ(SaveCBMFile(l.list, storage.ops(), kName), 0);
  std::string image = storage.Get(kFile);
  ASSERT_EQ(image.size(), 36u);
  EXPECT_EQ(image.substr(24, 8), unhex("0000000000262500"));  // 2,499,840
  ListPtr back(LoadCBMFile(storage.ops(), kName, 5000000, 992));
  ASSERT_NE(back.list, nullptr);
  EXPECT_EQ(back->offset, 2499840);
  EXPECT_EQ(back->setCount, 0);
  EXPECT_EQ(back->usedLen, 0);
  EXPECT_EQ(back->loadedEnd, 2499840);
}

// Catches a save that damages the previous checkpoint when the write fails,
// or reports success for a failed write or close.
TEST(Checkpoint, FailedSaveKeepsPreviousFile) {
  MemoryStorage storage;
  ListPtr l(goldenList());
  ASSERT_EQ(SaveCBMFile(l.list, storage.ops(), kName), 0);
  BitmapListSetBit(l.list, 24);
  storage.FailWritesFrom(1);
  EXPECT_EQ(SaveCBMFile(l.list, storage.ops(), kName), KESTO_ERR_STORAGE);
  EXPECT_EQ(storage.Get(kFile), unhex(kGoldenHex));
  storage.FailWritesFrom(0);
  storage.FailClose(true);
  EXPECT_EQ(SaveCBMFile(l.list, storage.ops(), kName), KESTO_ERR_STORAGE);
  EXPECT_EQ(storage.Get(kFile), unhex(kGoldenHex));
  storage.FailClose(false);
}

// Catches a crash between writing the temporary and replacing the file
// losing the newer checkpoint: the temporary is loaded when the file is bad.
TEST(Checkpoint, LoadsTemporaryWhenFileIsBad) {
  MemoryStorage storage;
  storage.Put(std::string(kFile) + ".tmp", unhex(kGoldenHex));
  storage.Put(kFile, "torn");
  ListPtr l(LoadCBMFile(storage.ops(), kName, 0, 0));
  ASSERT_NE(l.list, nullptr);
  EXPECT_EQ(l->offset, 23808);
  EXPECT_EQ(DeleteCBMFile(storage.ops(), kName), 0);
  EXPECT_FALSE(storage.Has(kFile));
  EXPECT_FALSE(storage.Has(std::string(kFile) + ".tmp"));
}

// Catches the standard storage path: the file is replaced by rename (no
// temporary left), and loads back byte for byte.
TEST(Checkpoint, StandardStorageRename) {
  testing_util::TempDir dir;
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.path().c_str());
  IOUtilOps* ops = std_storage_new(&info);
  ListPtr l(goldenList());
  ASSERT_EQ(SaveCBMFile(l.list, ops, kName), 0);
  EXPECT_EQ(testing_util::TempDir::Read(dir.File(kFile)), unhex(kGoldenHex));
  EXPECT_EQ(testing_util::TempDir::Read(dir.File(std::string(kFile) + ".tmp")), "");
  ListPtr back(LoadCBMFile(ops, kName, 992 * 80, 992));
  ASSERT_NE(back.list, nullptr);
  EXPECT_EQ(back->setCount, 6);
  EXPECT_EQ(DeleteCBMFile(ops, kName), 0);
  EXPECT_EQ(LoadCBMFile(ops, kName, 0, 0), nullptr);
  std_storage_free(ops);
}

// Catches names that overflow the name buffer.
TEST(Checkpoint, FileNameRule) {
  char buf[16];
  EXPECT_EQ(GetBitmapFilename("123456789", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, ".123456789.cbm");
  EXPECT_EQ(GetBitmapFilename("1234567890", buf, sizeof buf), KESTO_ERR_INVALID);
  std::string longName(5000, 'a');
  MemoryStorage storage;
  ListPtr l(goldenList());
  EXPECT_EQ(SaveCBMFile(l.list, storage.ops(), longName.c_str()), KESTO_ERR_INVALID);
}

}  // namespace
}  // namespace kesto
