#pragma once
// Declares the hotspot directory's SSIDs to the system's captive-network service on a thread of
// its own. Reading the directory takes the engine core's engine lock, which a running login,
// probe or internet check holds for its whole script: against a host that accepts and never
// answers that is the script's whole request time-out. The GUI thread (start-up) and the
// updater thread (after a directory update) only ask for a registration and go on.
//
// Requests that arrive while one registration runs are merged into one more run after it, so
// the last directory is the one declared. stop() ends the thread: it waits only for the run in
// progress, whose read returns once the engine's own stop has ended the script that held the
// lock. A later request starts the thread again.
//
// Threads: request() from any thread; stop() from any thread but the registrar's own (`read`
// and `declare` run on it).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SkyletApp {

class CaptiveNetworkRegistrar {
public:
    using Read = std::function<std::vector<std::string>()>;
    using Declare = std::function<void(std::vector<std::string> const&)>;

    CaptiveNetworkRegistrar(Read read, Declare declare) : read_(std::move(read)), declare_(std::move(declare)) {}
    ~CaptiveNetworkRegistrar() { stop(); }
    CaptiveNetworkRegistrar(CaptiveNetworkRegistrar const&) = delete;
    CaptiveNetworkRegistrar& operator=(CaptiveNetworkRegistrar const&) = delete;

    // Asks for one registration; returns at once.
    void request();
    // Drops a registration not begun yet and joins the thread.
    void stop();
    // Registrations that ended since construction (tests wait on it).
    int completed() const;

private:
    void run();

    Read read_;
    Declare declare_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    bool pending_ = false;   // guarded by mu_
    bool stopping_ = false;  // guarded by mu_
    int completed_ = 0;      // guarded by mu_
    std::thread thread_;     // started and joined under startStop_
    std::mutex startStop_;   // serialises starting and joining the thread
};

}  // namespace SkyletApp
