// What a run gives back however it ends, and the endings by signal.
//
// Rules:
// - The layers register, once at their start, what must be given back
//   (AtEnd): the keyboard's terminal modes, the modes lent to directories,
//   an unfinished temporary file, the descriptors still being closed. An
//   entry is a plain function; registering the same one again keeps it
//   once; there is room for kMostEntries.
// - GiveBackAtEnd (an exit or a failure ending, on the thread that ends the
//   run) runs every entry that has not run yet, with the endings by signal
//   held off meanwhile; GiveBackAtSignal (a signal
//   handler) only the entries marked safe there. Each entry runs once
//   whoever asks, and in the order of registration.
// - An entry safe at a signal makes only async-signal-safe calls and takes
//   no lock that the interrupted code or another thread may hold: an ending
//   never hangs. An entry that may wait (the closing of descriptors) is for
//   ordinary endings only: at a signal the kernel closes what is left.
// - EndOnFatalSignals installs the handlers of SIGTERM, SIGHUP and SIGQUIT:
//   give back, then the process ends by that same signal (default action,
//   raised again); one that the run was started with ignored (nohup)
//   stays ignored. The break (SIGINT) ends the run as its edition says,
//   through GiveBackAtSignal too.
#pragma once

#include <cstddef>

namespace host {

using GiveBack = void (*)();

enum class At : unsigned char {
  kEveryEnding,     // async-signal-safe: run at a signal too
  kOrdinaryEnding,  // may wait: run only by GiveBackAtEnd
};

inline constexpr std::size_t kMostEntries = 8;

// False when there is no room left.
bool AtEnd(GiveBack what, At when = At::kEveryEnding);
void GiveBackAtEnd();
void GiveBackAtSignal();

// A signal handler has begun to end the run: an exit called from it (the
// OS/2 break handler's) gives back only what is safe there.
void MarkEndingBySignal();
bool EndingBySignal();
// GiveBackAtSignal or GiveBackAtEnd, as the ending is.
void GiveBackAsEnding();

void EndOnFatalSignals();
// Gives back what is safe at a signal, then ends the process by `sig`.
[[noreturn]] void DieBy(int sig);

}  // namespace host
