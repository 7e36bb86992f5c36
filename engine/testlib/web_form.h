#pragma once
// Form posts of the management pages: the URL-encoded body split into fields and each field
// applied to a working copy of the configuration record. Pure over its inputs (the caller owns
// the copy and decides who is logged in); reentrant.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testlib/agent_config.h"

namespace Trevanta {

constexpr size_t kMaxFormItem = 1024;  // longer items are dropped

// "name=value" items split at "&", each URL-decoded ("+" is a blank); an item without "=" has
// an empty value.
std::vector<std::pair<std::string, std::string>> SplitFormBody(std::string_view body);

// What one post holds beside the record: typed passwords (never logged), the refused field.
struct ConfigPost {
    bool hasTyped = false;
    std::string typedPassword;  // "enterpasswrd"
    std::string newServerPassword, confirmServerPassword;
    std::string currentPassword, newPassword, confirmPassword;
    bool controllerChanged = false;
    std::string error;  // the label of the first refused field
};

// Applies one field: "enterpasswrd" always, the others only when `loggedIn`.
void ProcessConfigItem(const std::string& name, const std::string& value, bool loggedIn, AgentConfigRecord* work,
                       ConfigPost* post);

}  // namespace Trevanta
