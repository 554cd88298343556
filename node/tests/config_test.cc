// Reading the node's configuration sections.
#include "node/service/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace node::service {
namespace {

namespace ini = platform::ini;

// Checks how configuration text becomes settings. The section tests run inline INI text through
// parse and hand the document to one Read function, then compare fields or error texts; sizes,
// port ranges and masking are tested on bare strings, and SaveAccount on real files in a temporary
// directory. If a text does not parse, parse records the failure and returns an empty document, so
// the test goes on and reports what follows from it.
ini::Document parse(const std::string& text) {
  auto d = ini::Document::Parse(text);
  EXPECT_TRUE(d.ok()) << d.status().ToString();
  return d.ok() ? *d : ini::Document();
}

// A suffix in either case scales by powers of 1024: 10m is 10 * 1048576 = 10485760, and 1024P is
// 2^10 * 2^50 = 2^60. Text of any other form, such as a second letter, a fraction, a sign or a
// leading space, gives 0 and no error.
TEST(ConfigTest, SizeTexts) {
  struct Case {
    const char* text;
    uint64_t want;
  } cases[] = {
      {"10m", 10485760},
      {"512K", 524288},
      {"100", 100},
      {"10mb", 0},
      {"1.5g", 0},
      {"", 0},
      {"k", 0},
      {"-1k", 0},
      {"1t", 1ull << 40},
      {"1p", 1ull << 50},
      {"1024P", 1ull << 60},
      {"2G", 2ull << 30},
      {"1km", 0},
      {" 1k", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigGetSize(c.text), c.want) << c.text;
}

// Catches: equal or reversed bounds, port 0 and non-numbers accepted (they
// would make the scheduler draw from a broken range).
TEST(ConfigTest, PortRanges) {
  // Spaces around a number are dropped and a third number is ignored. 65535 is the highest port
  // accepted; 70000 does not fit in 16 bits and is refused.
  struct Case {
    const char* value;
    uint16_t low, high;  // 0, 0: refused
  } cases[] = {
      {"40000,40100", 40000, 40100},
      {" 40000 , 40100 ", 40000, 40100},
      {"1,2,3", 1, 2},
      {"40000,40000", 0, 0},
      {"40100,40000", 0, 0},
      {"0,100", 0, 0},
      {"abc,100", 0, 0},
      {"100,x", 0, 0},
      {"100", 0, 0},
      {"", 0, 0},
      {"100,70000", 0, 0},
      {"1,65535", 1, 65535},
  };
  for (const auto& c : cases) {
    auto r = ParsePortRange(c.value, "port range");
    // Zero can mark a refusal because no accepted range starts at port 0.
    if (c.low == 0) {
      ASSERT_FALSE(r.ok()) << c.value;
      // Searching backwards from position 0 can only match at the start, so this tests for the
      // prefix and leaves the rest of the message open.
      EXPECT_EQ(r.status().message().rfind("Invalid port range: ", 0), 0u) << r.status().message();
    } else {
      ASSERT_TRUE(r.ok()) << c.value << ": " << r.status().ToString();
      EXPECT_EQ(r->low, c.low);
      EXPECT_EQ(r->high, c.high);
    }
  }
  // Bounds in the wrong order print the parsed list with each number as a
  // quoted character.
  EXPECT_EQ(ParsePortRange("66,65", "tcp port range").status().message(), "Invalid tcp port range: ['B' 'A']\n");
}

TEST(ConfigTest, KestoSection) {
  // A missing level and one that is not a number both give 0. A number outside the accepted range,
  // here 7 or -1, becomes 3 and the section is still read.
  struct Case {
    const char* level;
    int want;
  } cases[] = {{nullptr, 0}, {"2", 2}, {"4", 4}, {"7", 3}, {"-1", 3}, {"x", 0}};
  for (const auto& c : cases) {
    std::string text = "[kesto]\nport_range=40000,40100\ntcp_port_range=41000,41100\n";
    if (c.level) text += std::string("log_level=") + c.level + "\n";
    auto k = ReadKesto(parse(text));
    ASSERT_TRUE(k.ok()) << k.status().ToString();
    EXPECT_EQ(k->log_level, c.want) << (c.level ? c.level : "missing");
    // The two ranges start at different ports, so reading the wrong key for tcp would show 40000
    // here.
    EXPECT_EQ(k->tcp.low, 41000);
  }
  EXPECT_FALSE(ReadKesto(parse("[kesto]\nport_range=40000,40100\ntcp_port_range=5,5\n")).ok());
  EXPECT_FALSE(ReadKesto(parse("[other]\n")).ok());
}

// Catches: an upper-case type accepted, a missing reserved_size read as 0,
// and a present "0" replaced by the default.
TEST(ConfigTest, StorageSection) {
  // Five names are listed but three entries come out: "gone" has no section and "up" has an
  // upper-case type, and both are skipped without failing the read. The others keep their order,
  // so index 2 is b1.
  auto s =
      ReadStorage(parse("[storage]\ndefault_reserved_size=20m\nentries=d1, d2,gone,up,b1\n"
                        "[d1]\ntype=fs\nmnt_path=/a\nreserved_size=0\n"
                        "[d2]\ntype=nas\nmnt_path=/b\n"
                        "[up]\ntype=S3\nmnt_path=/c\ncache_path=/d\n"
                        "[b1]\ntype=s3\nmnt_path=/e\ncache_path=/f\n"));
  ASSERT_TRUE(s.ok()) << s.status().ToString();
  EXPECT_EQ(s->default_reserved, 20u << 20);
  ASSERT_EQ(s->entries.size(), 3u);
  EXPECT_EQ(s->entries[0].name, "d1");
  EXPECT_EQ(s->entries[0].reserved, std::optional<uint64_t>(0));
  EXPECT_EQ(s->entries[1].reserved, std::nullopt);
  EXPECT_EQ(s->entries[2].type, "s3");
  EXPECT_EQ(s->entries[2].cache_path, "/f");

  // For the section's default a 0 is replaced by 10 MiB, unlike the reserved_size of a single
  // entry, where 0 is kept.
  EXPECT_EQ(ReadStorage(parse("[storage]\ndefault_reserved_size=0\n"))->default_reserved, 10u << 20);
  // An entry of a known type that lacks a path it needs is not skipped: it fails the whole read,
  // with a message naming the entry and the key.
  struct Case {
    const char* text;
    const char* error;
  } errors[] = {
      {"[x]\n", "No storage section in config"},
      {"[storage]\nentries=a\n[a]\ntype=fs\n", "FS storage entry a should define 'mnt_path'"},
      {"[storage]\nentries=a\n[a]\ntype=nas\n", "Nas storage entry a should define 'mnt_path'"},
      {"[storage]\nentries=a\n[a]\ntype=s3\ncache_path=/c\n", "S3 storage entry a should define 'mnt_path'"},
      {"[storage]\nentries=a\n[a]\ntype=s3\nmnt_path=/m\n", "S3 storage entry a should define 'cache_path'"},
  };
  for (const auto& e : errors) EXPECT_EQ(ReadStorage(parse(e.text)).status().message(), e.error);
}

TEST(ConfigTest, GlobalAccountDbApi) {
  EXPECT_EQ(ReadGlobal(parse("[global]\ntype=common\n")).status().message(), "empty zone url");
  EXPECT_FALSE(ReadGlobal(parse("[global]\ntype=cloud\nzone_url=http://z\n")).ok());
  auto g = ReadGlobal(parse("[global]\nzone_url=http://z:9000/\n"));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->type, "common");
  // The trailing slash is removed because the zone client appends a path that starts with one.
  EXPECT_EQ(g->zone_url, "http://z:9000");
  EXPECT_TRUE(g->auto_iptables);

  EXPECT_FALSE(ReadAccount(parse("[global]\n"), kTypeCommon).ok());
  auto aws = ReadAccount(parse("[account]\nnode_id=n\npassword=p\nregister_secret=s\n"), kTypeAws);
  ASSERT_TRUE(aws.ok());
  EXPECT_EQ(aws->node_id, "");  // an aws node reads no account
  EXPECT_EQ(aws->register_secret, "s");

  // Besides a driver that is refused, a missing source fails too, so there is no default database
  // path.
  EXPECT_FALSE(ReadDb(parse("[db]\ndriver=mysql\nsource=x\n")).ok());
  EXPECT_FALSE(ReadDb(parse("[db]\ndriver=sqlite3\n")).ok());
  EXPECT_TRUE(ReadDb(parse("[db]\ndriver=sqlite3\nsource=/var/node.db\n")).ok());

  // Each missing part of the address falls back on its own: the host to the wildcard address, the
  // port to 9008. Brackets separate the colons of an IPv6 address from the one before the port and
  // are not part of the host.
  struct Case {
    const char* addr;
    const char* host;
    int port;
  } cases[] = {{nullptr, "0.0.0.0", 9008},       {":9008", "0.0.0.0", 9008},  {"127.0.0.5:9100", "127.0.0.5", 9100},
               {"127.0.0.5", "127.0.0.5", 9008}, {"[::1]:9009", "::1", 9009}, {"[::1]", "::1", 9008}};
  for (const auto& c : cases) {
    std::string text = "[api]\n";
    if (c.addr) text += std::string("addr=") + c.addr + "\n";
    auto a = ReadApi(parse(text));
    ASSERT_TRUE(a.ok()) << text;
    EXPECT_EQ(a->host, c.host) << text;
    EXPECT_EQ(a->port, c.port) << text;
  }
  // A port above 65535 is an error and does not fall back to the default.
  EXPECT_FALSE(ReadApi(parse("[api]\naddr=h:99999\n")).ok());
  // The worker pool: absent is 0 (sized for the machine); a bad count stops
  // start-up instead of serving with a pool nobody asked for.
  EXPECT_EQ(ReadApi(parse("[api]\n"))->threads, 0);
  EXPECT_EQ(ReadApi(parse("[api]\nthreads=6\n"))->threads, 6);
  EXPECT_EQ(ReadApi(parse("[api]\naddr=:9100\nthreads=6\n"))->threads, 6);
  EXPECT_FALSE(ReadApi(parse("[api]\nthreads=-1\n")).ok());
  // The section itself is required, although an empty one is accepted and filled with defaults.
  EXPECT_FALSE(ReadApi(parse("[global]\n")).ok());
}

// Catches: a database password written into the log line.
TEST(ConfigTest, MaskedDataSources) {
  // Each row is another way to write a data source: a plain path, query parameters, user and
  // password before an @, a URL, and key=value pairs. Only the password is replaced, so the log
  // still shows which database is meant.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/var/lib/node/node.db", "/var/lib/node/node.db"},
      {"file:node.db?_auth_user=u&_auth_pass=secret&cache=shared",
       "file:node.db?_auth_user=u&_auth_pass=***&cache=shared"},
      {"root:secret@tcp(127.0.0.1:3306)/node", "root:***@tcp(127.0.0.1:3306)/node"},
      {"mysql://u:p%40ss@h/db", "mysql://u:***@h/db"},
      {"host=h password=secret dbname=x", "host=h password=*** dbname=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskDataSource(c.in), c.out) << c.in;
}

// Catches: [account] written with other permissions than 0600 or the rest
// of config.ini lost.
TEST(ConfigTest, SaveAccountKeepsTheFile) {
  testing_util::TempDir dir;
  // The file starts with an empty node_id and no password key, so saving has to replace one value
  // and add another.
  const std::string path = dir.Write("config.ini", "[global]\nzone_url = http://z\n\n[account]\nnode_id =\n");
  ASSERT_TRUE(SaveAccount(path, "node-7", "pw-7").ok());
  auto doc = ini::Document::ParseFile(path);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->GetString("global", "zone_url"), "http://z");
  EXPECT_EQ(doc->GetString("account", "node_id"), "node-7");
  EXPECT_EQ(doc->GetString("account", "password"), "pw-7");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Saving to a path that does not exist yet creates the file.
  ASSERT_TRUE(SaveAccount(dir.File("new.ini"), "n", "p").ok());
  EXPECT_EQ(ini::Document::ParseFile(dir.File("new.ini"))->GetString("account", "node_id"), "n");
}

}  // namespace
}  // namespace node::service
