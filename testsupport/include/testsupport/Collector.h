// Collects a device's messages from its callback thread; waits are bounded so that a
// device that never answers fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <dirent.h>

#include "mme/mmsystem.h"

namespace mmetest {

struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WAVEHDR*> done;
    int opened = 0;
    int closed = 0;

    static void CALLBACK Proc(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<Collector*>(instance);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (message == WOM_DONE || message == WIM_DATA)
            self->done.push_back(reinterpret_cast<WAVEHDR*>(param1));
        else if (message == WOM_OPEN || message == WIM_OPEN)
            ++self->opened;
        else if (message == WOM_CLOSE || message == WIM_CLOSE)
            ++self->closed;
        self->changed.notify_all();
    }
    DWORD_PTR Callback() const { return reinterpret_cast<DWORD_PTR>(&Proc); }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done.size() >= count; });
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done.size();
    }
};

// Threads of this process, to show that a device leaves none behind.
inline int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

} // namespace mmetest
