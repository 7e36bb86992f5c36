// The agent's readers of controller and test-server replies on arbitrary text: the task list
// (V8 or V7 by the first byte, against the slots left by earlier inputs), the configuration
// document and the report reply. No crash; never more than 25 slots; every definition keeps
// its test groups within bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "temp_folder.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/report_fields.h"
#include "testlib/server_record.h"
#include "testlib/task_schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Trevanta::OpenAuditLog(8192);
        Trevanta::SetDataDirectory(TamselFuzz::Folder().c_str());
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    Trevanta::ServerRecord controller;
    Trevanta::SetServerDNSName(&controller, "controller.example");
    controller.versionMajor = (data[0] & 1) ? 8 : 7;
    controller.versionMinor = static_cast<int16_t>((data[0] >> 1) & 7);
    controller.versionSuffix = static_cast<char>('a' + ((data[0] >> 4) & 7));
    Trevanta::UpdateTargetServer(controller);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 0x80) Trevanta::DeleteAllTests();
    Trevanta::HBRADecodeTestSchedule(text.data(), static_cast<int>(text.size()));
    Trevanta::TaskTableView table = Trevanta::CopyTaskTable();
    for (const auto& slot : table.slots) {
        if (slot && (slot->groupCount < 0 || slot->groupCount > Trevanta::kMaxTestGroups)) std::abort();
        if (slot && slot->taskId.size() > Trevanta::kMaxTaskIdLength) std::abort();
    }
    Trevanta::ServerRecord server;
    Trevanta::DecodeVLS(&server, &server.plain, text);
    (void)Trevanta::DecodeTestIds(text);
    return 0;
}
