// The request-independent rules of the transfer API: bit-rate choice,
// storage-URL zones, listen addresses, source masking, paging, list
// de-duplication and the bodies' JSON.
#include <gtest/gtest.h>

#include "transfer/api/config.h"
#include "transfer/api/http_io.h"
#include "transfer/api/records.h"
#include "transfer/api/transfer_rules.h"

namespace transfer::api {
namespace {

// Catches: a zero candidate taken as the minimum, or the default not used.
TEST(TransferApiRulesTest, CalcMinBitrates) {
  struct Case {
    std::vector<uint64_t> in;
    uint64_t want;
  } cases[] = {{{0, 8000, 5000}, 5000}, {{0, 0, 0}, 0}, {{}, 0}, {{7, 0, 9}, 7}, {{9, 3, 0, 4}, 3}};
  for (const auto& c : cases) EXPECT_EQ(CalcMinBitrates(c.in), c.want);
}

// Catches: a port, user or path taken into the zone id.
TEST(TransferApiRulesTest, ZoneIdOfStorage) {
  struct Case {
    const char* url;
    const char* zone;
  } cases[] = {{"fs://5a0000000000000000000001/node-1/path/x", "5a0000000000000000000001"},
               {"fs://z1:9000/n", "z1"},
               {"fs://user@z2/n", "z2"},
               {"fs://z3", "z3"},
               {"fs://z4?x=1", "z4"},
               {"no-scheme/at/all", ""},
               {"", ""}};
  for (const auto& c : cases) {
    auto id = ZoneIdOfStorage(c.url);
    ASSERT_TRUE(id.ok()) << c.url;
    EXPECT_EQ(*id, c.zone) << c.url;
  }
  EXPECT_FALSE(ZoneIdOfStorage("fs://z1/a b").ok());
}

// Catches: the empty address not meaning every interface, or a bad port taken.
TEST(TransferApiConfigTest, ParseListenAddr) {
  struct Case {
    const char* addr;
    const char* host;
    int port;
  } cases[] = {{"", "0.0.0.0", 80},
               {":8080", "0.0.0.0", 8080},
               {"127.0.0.1:0", "127.0.0.1", 0},
               {"127.0.0.1", "127.0.0.1", 80},
               {"[::1]:9000", "::1", 9000},
               {"10.0.0.1:65535", "10.0.0.1", 65535}};
  for (const auto& c : cases) {
    auto a = ParseListenAddr(c.addr, 80);
    ASSERT_TRUE(a.ok()) << c.addr;
    EXPECT_EQ(a->first, c.host) << c.addr;
    EXPECT_EQ(a->second, c.port) << c.addr;
  }
  for (const char* bad : {"h:65536", "h:x1", "[::1", "[::1]x"}) EXPECT_FALSE(ParseListenAddr(bad, 80).ok()) << bad;
}

// Catches: a database password in the start-up log.
TEST(TransferApiConfigTest, RedactDbSource) {
  EXPECT_EQ(RedactDbSource("u:p@ss@tcp(h:3306)/db"), "u:***@tcp(h:3306)/db");
  EXPECT_EQ(RedactDbSource("u@tcp(h:3306)/db"), "u@tcp(h:3306)/db");
  EXPECT_EQ(RedactDbSource("/var/lib/t.db"), "/var/lib/t.db");
}

// Catches: paging with a missing page number, or with zero sizes.
TEST(TransferApiHttpIoTest, ParsePagination) {
  struct Case {
    const char* size;
    const char* num;
    bool paged;
  } cases[] = {{"10", "2", true},  {"10", "", false},  {"", "1", false},   {"0", "1", false},
               {"10", "0", false}, {"-1", "1", false}, {"1x", "1", false}, {"10", "2.5", false}};
  for (const auto& c : cases) {
    auto p = ParsePagination(c.size, c.num);
    EXPECT_EQ(p.has_value(), c.paged) << c.size << " " << c.num;
  }
  auto p = ParsePagination("10", "2");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->per_size, 10);
  EXPECT_EQ(p->no, 2);
  EXPECT_EQ(p->Offset(), 10);
}

// Catches: repeats kept, or survivors reordered.
TEST(TransferApiHttpIoTest, ClearRepeatStrings) {
  EXPECT_EQ(ClearRepeatStrings({"a", "b", "a", "c", "b"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(ClearRepeatStrings({}).empty());
  EXPECT_EQ(SplitAll("p1,,p2", ','), (std::vector<std::string>{"p1", "", "p2"}));
  EXPECT_EQ(SplitAll("", ','), (std::vector<std::string>{""}));
}

// Catches: a wrong-typed key accepted, or keys that must be left out sent.
TEST(TransferApiRecordsTest, BodiesReadAndWrite) {
  TransferReq req;
  ASSERT_TRUE(
      Decode(R"({"operation":"download","segs":["f-1"],"max_bitrate":9,"reset":1,"kesto_backend":1})", &req).ok());
  EXPECT_EQ(req.operation, "download");
  EXPECT_EQ(req.segs, std::vector<std::string>{"f-1"});
  EXPECT_EQ(req.reset, 1);
  EXPECT_FALSE(Decode(R"({"operation":1})", &req).ok());
  EXPECT_FALSE(Decode("not json", &req).ok());
  EXPECT_FALSE(Decode("[1]", &req).ok());

  KestoTestResponse k;
  k.operation = "download";
  EXPECT_EQ(Encode(k).find("max_bytes"), std::string::npos);
  EXPECT_EQ(Encode(k).find("max_duration"), std::string::npos);
  k.max_bytes = 5;
  EXPECT_NE(Encode(k).find("\"max_bytes\":5"), std::string::npos);

  TransferRsp t;
  EXPECT_EQ(Encode(t).find("token"), std::string::npos);
  EXPECT_EQ(Encode(std::vector<ZoneEntry>{}), "null");
  EXPECT_EQ(OperationNumber("Upload"), 0);
  EXPECT_EQ(OperationNumber("upload"), 1);
}

}  // namespace
}  // namespace transfer::api
