/*
 * Keeps the first stopping signal in one atomic that the workers poll. The main thread blocks
 * SIGINT, SIGTERM and SIGHUP before any thread starts, then takes them synchronously with
 * sigtimedwait, so no signal handler ever runs. endBySignal brings back the default action and
 * unblocks the signal, so the process ends as that signal would have ended it.
 */
#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <pthread.h>

namespace interruption
{
namespace
{
std::atomic<int> received { 0 };

sigset_t stoppingSignals()
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGINT);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGHUP);
    return set;
}
} // namespace

void takeSignalsOnTheMainThread()
{
    const auto set = stoppingSignals();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

std::optional<int> waitForSignal (std::chrono::milliseconds timeout)
{
    // Once a signal is recorded, later calls return it at once without waiting again.
    if (received == 0)
    {
        const auto set = stoppingSignals();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds> (timeout);
        const timespec wait { (time_t) seconds.count(), (long) std::chrono::nanoseconds (timeout - seconds).count() };
        if (const auto signal = sigtimedwait (&set, nullptr, &wait); signal > 0)
            received = signal;
    }

    return received != 0 ? std::optional<int> (received.load()) : std::nullopt;
}

bool stopRequested() noexcept
{
    return received.load (std::memory_order_relaxed) != 0;
}

void endBySignal (int signal)
{
    std::signal (signal, SIG_DFL);
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, signal);
    pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
    std::raise (signal);
    // Only reached if the default action did not end the process.
    std::_Exit (128 + signal);
}
} // namespace interruption
