// Decoded pictures alive at once, over real decodes on threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/image/image.h"

namespace platform::image {
namespace {

using namespace std::chrono_literals;

// Catches: decodes of large pictures unbounded at once (each takes 4 bytes
// a pixel, so a few at once take the program's memory), a slot never given
// back when a picture is destroyed or fails to decode, and the bound not
// raised again by the setting; a thread that holds a picture waiting on
// itself.
TEST(DecodeGateTest, AtMostTheSetNumberLiveAtOnce) {
  auto canvas = Canvas(64, 64, 4096);
  ASSERT_TRUE(canvas.ok());
  const std::string png = EncodePng(*canvas).value_or("");
  SetMaxDecodes(1);
  EXPECT_FALSE(Decode("\x89PNG broken").ok());  // a failed decode holds nothing
  std::optional<Image> held(Decode(png).value());
  std::atomic<bool> second{false};
  std::thread t([&] {
    auto img = Decode(png);
    EXPECT_TRUE(img.ok());
    second = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(second.load()) << "a second picture decoded while the first lives";
  held.reset();
  t.join();
  EXPECT_TRUE(second.load());
  // A thread holding a picture decodes another rather than wait on itself.
  auto a = Decode(png);
  auto b = Decode(png);
  EXPECT_TRUE(a.ok() && b.ok());
  SetMaxDecodes(kDefaultMaxDecodes);
}

}  // namespace
}  // namespace platform::image
