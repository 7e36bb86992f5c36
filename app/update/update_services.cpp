/*
 * Supplies the real wall clock, in whole seconds, behind the TimeSource interface.
 */
#include "update_services.h"

#include <chrono>

namespace SkyletApp {
namespace {

class SystemTime : public TimeSource {
public:
    int64_t NowSeconds() override {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

TimeSource& SystemTimeSource() {
    // Built once on first use, even when threads race, and it holds no state.
    static SystemTime time;
    return time;
}

}  // namespace SkyletApp
