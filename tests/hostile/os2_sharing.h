// Whether the OS/2 runs that write nothing during the walk (-n without -v)
// share it among threads: a purge, on several threads, of what comes before
// the first file that will not go. Until they do, the tests hold such runs
// with threads to one remover, like the runs that keep the walk's order;
// once they do, this is true and those runs must remove entries on more
// than one thread (equivalence_test's shared OS/2 variants, race_test's
// OS/2 rounds with threads, os2_stop_points_test's run behind 20,000
// files).
#pragma once

namespace hostile {

inline constexpr bool kOs2NoPromptRunsShareTheirWalk = false;

}  // namespace hostile
