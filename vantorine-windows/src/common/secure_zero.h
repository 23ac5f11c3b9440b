#pragma once

#include <cstddef>
#include <string>

namespace vantorine {

// Overwrites memory with zeros in a way the compiler may not drop as a dead store. Used for
// everything that held a password or a digest of one before it is freed.
void secure_zero(void* data, std::size_t size);

// Zeros the whole allocated capacity of a string (not only its current size), then empties it.
void secure_clear(std::string& text);

}  // namespace vantorine
