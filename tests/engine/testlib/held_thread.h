#pragma once
// Holds a thread of this process, found by name, until the test lets it go, as a machine too busy
// to run it would: a signal whose handler waits for the word. Unlike a hold of fixed length it
// lasts however long a loaded machine takes over what the test does meanwhile. Never more than
// a minute, so that a test that fails before its release leaves nothing held. One at a time; it
// takes SIGUSR2 and keeps it once done, the word given, so that a signal taken late returns at
// once rather than ending the process.

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace TestlibTest {

class HeldThread {
public:
    HeldThread() {
        letGo().store(false);
        struct sigaction action {};
        action.sa_handler = WaitForTheWord;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &action, nullptr);
    }
    ~HeldThread() { Release(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    // Holds the newest thread named `name` and returns once it is held: true; false when none of
    // that name runs or it was not held within ten seconds.
    bool Hold(const std::string& name) {
        std::vector<pid_t> const ids = ThreadsNamed(name);
        if (ids.empty()) return false;
        pid_t const newest = *std::max_element(ids.begin(), ids.end());
        // Sent again until taken: a runtime that defers signals to its own safe points (the
        // thread sanitizer) now and then loses one.
        int const before = entered().load();
        auto const start = std::chrono::steady_clock::now();
        auto nextSend = start;
        while (entered().load() == before) {
            auto const now = std::chrono::steady_clock::now();
            if (now - start >= std::chrono::seconds(10)) return false;
            if (now >= nextSend) {
                if (syscall(SYS_tgkill, getpid(), newest, SIGUSR2) != 0) return false;
                nextSend = now + std::chrono::milliseconds(10);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Lets the held thread go on and waits until it left the handler.
    void Release() {
        letGo().store(true);
        while (inside().load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    static std::atomic<bool>& letGo() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<int>& entered() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<int>& inside() {
        static std::atomic<int> count{0};
        return count;
    }
    static void WaitForTheWord(int) {
        inside().fetch_add(1);
        entered().fetch_add(1);
        for (int ms = 0; ms < 60000 && !letGo().load(); ++ms) {
            timespec t{0, 1000000};
            nanosleep(&t, nullptr);
        }
        inside().fetch_sub(1);
    }
    static std::vector<pid_t> ThreadsNamed(const std::string& name) {
        std::vector<pid_t> ids;
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks) return ids;
        while (dirent* e = readdir(tasks)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) ids.push_back(static_cast<pid_t>(atoi(e->d_name)));
        }
        closedir(tasks);
        return ids;
    }
};

}  // namespace TestlibTest
