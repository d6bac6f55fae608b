#pragma once

#include <chrono>
#include <optional>

// Ctrl-C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) stop a run cleanly: the signals
// are blocked in every thread and taken by the main thread, which asks the workers to stop at
// their next block; they unwind and delete their unfinished files; then the tool ends by the
// same signal, so that a shell loop around it stops too.
namespace interruption
{
// First thing in main, before any thread starts: the threads inherit the blocked set.
void takeSignalsOnTheMainThread();

// Waits up to `timeout` for one of the signals; once one came, the workers are asked to stop.
// Returns the signal that came, now or before.
std::optional<int> waitForSignal (std::chrono::milliseconds timeout);

// Whether the workers should stop; cheap enough for every block.
bool stopRequested() noexcept;

// Ends the process by the signal, with its default action, as if it had not been caught.
[[noreturn]] void endBySignal (int signal);
} // namespace interruption
