// New identifiers: 12-byte object ids as 24 hex digits, and UUID v4 texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mirel {

// A new object id: 4 bytes of Unix time, 3 bytes of machine id (the first
// bytes of the MD5 of the host name), 2 bytes of process id and a 3-byte
// counter that starts at a random value, all big-endian, written as 24
// lower-case hexadecimal digits. Ids of one process increase strictly in
// the order they are made (if the clock steps back or the counter wraps,
// the time field keeps the last value or moves on by one second).
// Thread-safe; cannot fail.
std::string GetMongoObjectId();

// The same as 12 raw bytes.
std::array<uint8_t, 12> NewObjectIdBytes();

// A random (version 4) UUID, 36 lower-case characters with hyphens.
std::string NewUUID();

}  // namespace mirel
