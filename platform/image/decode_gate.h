// How many decoded pictures the process holds at once: a slot per picture
// Decode() returns, taken before it decodes and given back when the picture
// is destroyed. Private to platform/image.
#pragma once

namespace platform::image {

// Blocks until a slot is free and takes it; a thread that holds slots
// already takes one at once. Thread-safe.
void TakeDecodeSlot();
// Gives one back and returns the memory the picture held to the system.
void GiveDecodeSlot();

}  // namespace platform::image
