// What the sanitizers the tests may be built with add to a run: the tests
// and the programs are built alike, so a test tells from its own build.
#pragma once

namespace harness {

// ThreadSanitizer's runtime keeps a thread of its own in a process built
// with it, which a run's thread count (RunResult::peak_threads) holds
// besides the program's.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset builds
// both): their runtimes open descriptors of their own while the program
// runs (the check of a virtual call's object probes memory through a
// pipe), so a run that uses up its descriptors shows their failures, not
// the program's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The most threads a run that starts none of its own may be seen with.
inline constexpr int kLoneThreads = kThreadSanitizer ? 2 : 1;

}  // namespace harness
