// FFTW's planner is not thread-safe, and two engines, or orvel-analyze's
// files at once, plan on threads of their own: every plan in the process is
// made and destroyed under this one lock. Executing a plan needs no lock.
#pragma once

#include <mutex>

inline std::mutex &fftw_planner_mutex()
{
    static std::mutex mutex;
    return mutex;
}
