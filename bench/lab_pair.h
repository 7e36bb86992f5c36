#pragma once
// Two lab namespaces joined by the delay line (20 ms each way), for the benchmarks that set a
// test of ours beside a standard tool on the same link. Needs root: without it Ready() is false
// and Why() says why, and the benchmark skips (passing). The library's data folder is a private
// temporary one for the pair's life.

#include <string>

#include "support/net_lab.h"
#include "support/temp_dir.h"
#include "testlib/agent_config.h"

namespace BenchLab {

constexpr const char* kAgentAddress = "198.18.100.1";
constexpr const char* kServerAddress = "198.18.100.2";

class LabPair {
public:
    explicit LabPair(const char* delayLine) {
        Trevanta::SetDataDirectory(data_.Path().c_str());
        if (!QVTest::NetLab::Usable(why_)) return;
        agent = lab.AddNamespace();
        peer = lab.AddNamespace();
        line_ = agent >= 0 && peer >= 0
                    ? lab.StartDelayLine(delayLine, agent, kAgentAddress, peer, kServerAddress, {"--delay-ms", "20"})
                    : -1;
        if (line_ < 0) why_ = "lab: " + lab.Error();
    }
    ~LabPair() {
        if (line_ > 0) lab.Stop(line_);
    }
    bool Ready() const { return line_ > 0; }
    const std::string& Why() const { return why_; }

    QVTest::NetLab lab;
    int agent = -1, peer = -1;

private:
    QVTest::TempDir data_;
    pid_t line_ = -1;
    std::string why_;
};

}  // namespace BenchLab
