// The end of a program's QApplication. Deleting the application stops and joins the
// threads of Qt's pools (the raster painter fills large areas on the GUI pool's threads),
// but a joined thread still gives back Qt's data for it in its own exit handlers, after the
// join has returned. The leak check of the sanitizer builds runs at exit and does not scan
// thread-local blocks, so the data of a pooled thread that has not quite ended looks lost.
// Programs wait for those threads to be gone once the application is deleted; that
// normally takes microseconds. Header-only: it needs nothing of Qt, so any program with an
// application object can use it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace tb::ui {

// Whether a thread of this process is one of Qt's pooled threads (Qt names them so).
inline bool pooled_threads_running() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "Thread (pooled)") return true;
    }
    return false;
}

// Waits until none of Qt's pooled threads is left, at most `limit`; whether none is.
inline bool wait_for_pooled_threads(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pooled_threads_running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tb::ui
