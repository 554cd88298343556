// Golden JSON of the records shared by the transfer, zone and node services:
// the keys, their spelling and flatness are the protocol between three
// programs, so every record is pinned to its exact text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "transfer/msg/json_codec.h"
#include "transfer/msg/manage.h"
#include "transfer/msg/task.h"

namespace transfer::msg {
namespace {

// Compares encoded records with literal JSON and decodes hand-written bodies to check what is
// accepted. sampleFile and fillBase supply the shared values, kFileGolden and kBaseGolden the
// matching text, and expectGolden runs the comparison in both directions. The MsgDecode tests
// cover input that encoding would not produce, such as missing keys, nulls and wrong types.
// Changing a sample value means changing its golden text too, and several records embed the same
// text.
constexpr uint64_t kBig = std::numeric_limits<uint64_t>::max();  // 18446744073709551615
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();    // -9223372036854775808

// Neighbouring fields get different values, such as size kBig and origin_size kBig - 1, so two
// swapped keys show up in the text.
FileInfo sampleFile() {
  FileInfo f;
  f.id = "0123456789abcdef01234567";
  f.name = "a.bin";
  f.size = kBig;
  f.type = 1;
  f.path = "dir/a.bin";
  f.abs_path = "/home/u/dir/a.bin";
  f.mode = 420;
  f.composition = 2;
  f.origin_size = kBig - 1;
  f.encryption_type = 3;
  f.encryption_block_size = 4294967295u;
  f.digest_method = "md5";
  f.digest = "d41d8cd9";
  f.package_id = "p1";
  f.project_id = "j1";
  f.storage = "fs://z/n/s/p";
  f.storage_mode = 4;
  f.num_segs = 25;
  f.seg_avg_size = 52428800;
  f.seg_start_no = 1;
  return f;
}

// Keys are in byte order, which puts capitals before lower case: "StorageMode" comes before
// "abs_path". A new key has to be inserted at its sorted place, not at the end.
const char kFileGolden[] =
    R"({"Id":"0123456789abcdef01234567","NumSegs":25,"PackageId":"p1","ProjectId":"j1",)"
    R"("SegAvgSize":52428800,"SegStartNo":1,"Storage":"fs://z/n/s/p","StorageMode":4,)"
    R"("abs_path":"/home/u/dir/a.bin","composition":2,"digest":"d41d8cd9","digest_method":"md5",)"
    R"("encryption_block_size":4294967295,"encryption_type":3,"mode":420,"name":"a.bin",)"
    R"("origin_size":18446744073709551614,"path":"dir/a.bin","size":18446744073709551615,"type":1})";

// Fills the fields that upload and download requests share. Fields belonging to one request type,
// and client_ip, are left for the test to set.
template <class T>
void fillBase(T* t) {
  t->manage_center_codename = "mc1";
  t->task_id = "t1";
  t->user_id = "u1";
  t->file = sampleFile();
  t->max_bitrate = 1073741824;
  t->segments = std::vector<std::string>{"0123456789abcdef01234567-1", "0123456789abcdef01234567-2"};
  t->kesto_backend = 1;
}

// Has no surrounding braces, so a test can put further keys in front of it. This works only for
// records whose own keys all sort before "file".
const std::string kBaseGolden =
    std::string(R"("file":)") + kFileGolden +
    R"(,"kesto_backend":1,"manage_center_codename":"mc1","max_bitrate":1073741824,)"
    R"("segments":["0123456789abcdef01234567-1","0123456789abcdef01234567-2"],"task_id":"t1","user_id":"u1")";

// Encodes `v`, compares with the golden text, then decodes the golden text and
// encodes again: a key misspelt on either side, a nested embedded record or a
// 64-bit value that loses precision breaks one of the two.
template <class T>
void expectGolden(const T& v, const std::string& golden) {
  EXPECT_EQ(Encode(v), golden);
  // Starts from default values, so a key that Decode fails to read shows up as a default in the
  // second encoding.
  T back{};
  ASSERT_TRUE(Decode(golden, &back).ok());
  EXPECT_EQ(Encode(back), golden);
}

TEST(MsgGolden, UploadReqIsOneFlatObject) {
  UploadReq r;
  fillBase(&r);
  r.size = kBig;
  r.last_storage_url = "fs://z/n/s/q";
  r.storage_name = "s";
  // Spelt out instead of reusing kBaseGolden, because "last_storage_url" and "storage_name" sort
  // in among the shared keys.
  std::string golden = std::string(R"({"Size":18446744073709551615,"file":)") + kFileGolden +
                       R"(,"kesto_backend":1,"last_storage_url":"fs://z/n/s/q","manage_center_codename":"mc1",)"
                       R"("max_bitrate":1073741824,"segments":["0123456789abcdef01234567-1",)"
                       R"("0123456789abcdef01234567-2"],"storage_name":"s","task_id":"t1","user_id":"u1"})";
  expectGolden(r, golden);
}

TEST(MsgGolden, DownloadReq) {
  DownloadReq r;
  fillBase(&r);
  r.uploader_id = "u0";
  // "UploaderId" starts with a capital and so sorts ahead of all the shared keys, which lets
  // kBaseGolden follow it unchanged.
  expectGolden(r, std::string(R"({"UploaderId":"u0",)") + kBaseGolden + "}");
}

// The client's address travels beside the protocol's own keys, and only
// when the transfer service set it: a request without it keeps the exact
// text peers built before it expect (the goldens above).
TEST(MsgGolden, ClientAddressOnlyWhenSet) {
  DownloadReq r;
  fillBase(&r);
  r.uploader_id = "u0";
  r.client_ip = "192.0.2.7";
  const std::string base = kBaseGolden;
  // kBaseGolden begins with this key, so at is 0 and the substring is the whole text. "client_ip"
  // sorts between "UploaderId" and "file".
  const size_t at = base.find(R"("file":)");
  expectGolden(r, std::string(R"({"UploaderId":"u0",)") + R"("client_ip":"192.0.2.7",)" + base.substr(at) + "}");
  UploadReq back;
  ASSERT_TRUE(Decode(R"({"task_id":"t2","client_ip":"2001:db8::1"})", &back).ok());
  EXPECT_EQ(back.client_ip, "2001:db8::1");
  // A new object, so the address decoded just above cannot linger and hide a wrong default.
  UploadReq fresh;
  ASSERT_TRUE(Decode(R"({"task_id":"t2"})", &fresh).ok());
  EXPECT_TRUE(fresh.client_ip.empty());
}

TEST(MsgGolden, KestoTestTaskReqWithNullFileAndSegments) {
  // file, segments and user_id are left unset. The two optionals are written as null and the
  // string as "", so the keys are present even without a value.
  KestoTestTaskReq r;
  r.manage_center_codename = "mc1";
  r.task_id = "t1";
  r.max_bitrate = 5;
  r.operation = 2;
  r.max_bytes = kBig;
  r.max_duration = 4294967295u;
  expectGolden(r, R"({"file":null,"kesto_backend":0,"manage_center_codename":"mc1","max_bitrate":5,)"
                  R"("max_bytes":18446744073709551615,"max_duration":4294967295,"operation":2,)"
                  R"("segments":null,"task_id":"t1","user_id":""})");
}

TEST(MsgGolden, TaskRspAndKestoTestTaskRsp) {
  // The values are positional, so reordering TaskRsp's members would shift them: task id, bitrate,
  // host, port, token, storage URL, backend. The empty token is still written.
  TaskRsp r{"t1", kBig, "10.0.0.1", 40001, "", "fs://z/n/s/p", 1};
  const std::string golden = R"({"host":"10.0.0.1","kesto_backend":1,"max_bitrate":18446744073709551615,"port":40001,)"
                             R"("storage_url":"fs://z/n/s/p","task_id":"t1","token":""})";
  expectGolden(r, golden);
  KestoTestTaskRsp k;
  // Assigns only the TaskRsp part of k; the derived fields are set separately below. Both parts
  // must come out as one flat object.
  static_cast<TaskRsp&>(k) = r;
  k.operation = 1;
  k.max_bytes = 7;
  k.max_duration = 9;
  expectGolden(k, R"({"host":"10.0.0.1","kesto_backend":1,"max_bitrate":18446744073709551615,)"
                  R"("max_bytes":7,"max_duration":9,"operation":1,"port":40001,)"
                  R"("storage_url":"fs://z/n/s/p","task_id":"t1","token":""})");
}

TEST(MsgGolden, TaskStateWithExtremeNumbers) {
  TaskState s;
  s.manage_center_codename = "mc1";
  s.task_id = "t1";
  s.file_id = "f1";
  s.state = 2;
  s.segment_id = "f1-3";
  s.traffic = kBig;
  s.bitrate = kBig - 2;
  // This is 2^53 + 1. A codec that passed through a double would give back 9007199254740992.
  s.bytes = 9007199254740993ull;  // not representable as a double
  s.accu_bytes = 1;
  s.total_bytes = 2;
  s.total_traffic = 3;
  s.timestamp = kMin;
  s.storage_name = "s";
  s.operation = 1;
  expectGolden(s, R"({"accu_bytes":1,"bitrate":18446744073709551613,"bytes":9007199254740993,)"
                  R"("file_id":"f1","manage_center_codename":"mc1","operation":1,"segment_id":"f1-3",)"
                  R"("state":2,"storage_name":"s","task_id":"t1","timestamp":-9223372036854775808,)"
                  R"("total_bytes":2,"total_traffic":3,"traffic":18446744073709551615})");
}

TEST(MsgGolden, FileInfoListForDeletion) {
  // The list is a bare JSON array with no enclosing object.
  std::vector<FileInfo> files{sampleFile()};
  expectGolden(files, std::string("[") + kFileGolden + "]");
}

TEST(MsgGolden, ManagementRecords) {
  // Some keys differ from their members: allow_pkg_level_expiration is written as
  // "all_pkg_level_expiration" and max_seg_num as "max_segs_num". The unset stat becomes null,
  // while unset numbers and strings appear as 0 and "".
  Project p;
  p.id = "j1";
  p.name = "proj";
  p.allow_pkg_level_expiration = true;
  p.max_seg_num = 25;
  p.min_seg_size = kBig;
  p.creater = UserInfo{"u1", "Ann", "http://pic"};
  p.create_at = kMin;
  expectGolden(p, R"({"all_pkg_level_expiration":true,"company_id":"","create_at":-9223372036854775808,)"
                  R"("creater":{"id":"u1","name":"Ann","pic_url":"http://pic"},"description":"",)"
                  R"("id":"j1","max_download_bandwidth":0,"max_seg_size":0,"max_segs_num":25,)"
                  R"("max_upload_bandwidth":0,"min_seg_size":18446744073709551615,"name":"proj",)"
                  R"("pkg_expire":0,"pkg_expire_after_download":0,"save_mode":0,"stat":null,)"
                  R"("zone_id":"","zone_name":""})");
  // Positional again: role 3, operation 1, upload limit kBig, download limit 2. In the sorted text
  // the download limit comes before the upload limit.
  GetProjectPermissionRsp perm{ProjectPermission{3, 1, kBig, 2}, {"001001", "001010"}};
  expectGolden(perm, R"({"permission":{"download_max_bps":2,"operation":1,"rold_id":3,)"
                     R"("upload_max_bps":18446744073709551615},"role_detail":["001001","001010"]})");
  ZoneA z{"z1", "zone", "http://h:1", "d", "sec"};
  expectGolden(z, R"({"description":"d","host":"http://h:1","id":"z1","name":"zone","secret_key":"sec"})");
  // The time zone is signed, so -8 has to survive both directions.
  UserInfoEx u{"u1", "Ann", "en", -8, "a@b", "1", "c1", "pc", "pic"};
  expectGolden(std::vector<UserInfoEx>{u},
               R"([{"company_id":"c1","email":"a@b","id":"u1","language":"en","mobile_phone":"1",)"
               R"("name":"Ann","pic_url":"pic","product_code":"pc","time_zone":-8}])");
}

// A node's task report has no "segment_id" at all; it must not be mistaken
// for a report of some segment.
TEST(MsgDecode, TaskStateWithoutSegmentIdIsTaskReport) {
  TaskState s;
  ASSERT_TRUE(Decode(R"({"task_id":"t1","state":1,"timestamp":1700000000})", &s).ok());
  EXPECT_TRUE(s.IsTaskReport());
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.timestamp, 1700000000);
  // The same object is decoded into again, and the segment id alone turns it from a task report
  // into a segment report.
  ASSERT_TRUE(Decode(R"({"task_id":"t1","segment_id":"f-1"})", &s).ok());
  EXPECT_FALSE(s.IsTaskReport());
}

// Bodies from other programs: wrong types must be refused, not coerced, while
// missing keys and nulls keep the defaults.
TEST(MsgDecode, TypesAreChecked) {
  // The numeric limits are exact: 4294967296 is 2^32, which would wrap to 0 if cut to 32 bits, and
  // 9223372036854775808 is one more than the largest int64.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"traffic":-1})", false},                     // negative into unsigned
      {R"({"traffic":1.5})", false},                    // fraction into integer
      {R"({"traffic":"5"})", false},                    // text into integer
      {R"({"state":4294967296})", false},               // out of int range
      {R"({"task_id":5})", false},                      // number into text
      {R"({"timestamp":9223372036854775808})", false},  // past int64
      {R"([1,2])", false},                              // not an object
      {R"({"task_id":"t")", false},                     // truncated
      {R"({"task_id":null,"traffic":null})", true},
      {R"(null)", true},
      {R"({"unknown":{"x":1}})", true},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so a failed decode cannot leave values behind for the next case.
    TaskState s;
    platform::Status st = Decode(c.body, &s);
    EXPECT_EQ(st.ok(), c.ok) << c.body << " " << st.ToString();
    if (!st.ok()) {
      // Broken syntax and wrong types give the same code, so a caller cannot tell them apart by
      // code.
      EXPECT_EQ(st.code(), platform::Code::kInvalid);
    }
  }
}

TEST(MsgDecode, NullFileAndSegmentsStayAbsent) {
  UploadReq r;
  ASSERT_TRUE(Decode(R"({"file":null,"segments":null,"Size":3})", &r).ok());
  // Null leaves the optional empty, whereas the "[]" decoded below gives a list that is present
  // and has no elements. Callers can tell the two apart.
  EXPECT_FALSE(r.file.has_value());
  EXPECT_FALSE(r.segments.has_value());
  EXPECT_EQ(r.size, 3u);
  ASSERT_TRUE(Decode(R"({"file":{"Id":"f","size":4},"segments":[]})", &r).ok());
  ASSERT_TRUE(r.file.has_value());
  EXPECT_EQ(r.file->id, "f");
  EXPECT_EQ(r.file->size, 4u);
  ASSERT_TRUE(r.segments.has_value());
  EXPECT_TRUE(r.segments->empty());
  // One element of the wrong type fails the whole decode; it is not skipped.
  EXPECT_FALSE(Decode(R"({"segments":["a",1]})", &r).ok());
}

// "/auth" may answer the JSON value null: that reads as ret 0, a refusal.
TEST(MsgDecode, NullAuthAnswerIsRefusal) {
  AuthRsp a{1};
  a = AuthRsp{};
  ASSERT_TRUE(Decode("null", &a).ok());
  // Null keeps the defaults, so this result rests on ret defaulting to 0. A default of 1 would
  // turn a null answer into an accepted token.
  EXPECT_EQ(a.ret, 0);
  std::vector<int> v;
  // Negative entries are kept as they are, and the list's order is preserved.
  ASSERT_TRUE(Decode("[1,0,-1]", &v).ok());
  EXPECT_EQ(v, (std::vector<int>{1, 0, -1}));
  EXPECT_FALSE(Decode("[1,\"x\"]", &v).ok());
}

}  // namespace
}  // namespace transfer::msg
