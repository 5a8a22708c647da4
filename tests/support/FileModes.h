// Whether a file's mode bits say who may use it, for checks of owner-only
// files and folders. On Windows files carry access lists inherited from
// their folder, and the bits std::filesystem reports stand only for the
// read-only attribute.
#pragma once

namespace QelTest {

#ifdef _WIN32
inline constexpr bool kModeBits = false;
#else
inline constexpr bool kModeBits = true;
#endif

}  // namespace QelTest
