/*
 * Turns the body of a form post into changes to a configuration record. SplitFormBody cuts and
 * decodes the body, and the caller then passes the pairs one by one to ProcessConfigItem, which
 * writes plain settings straight into the working record. Passwords that need checking against
 * each other, and the first refusal, are collected in ConfigPost instead, because they can be
 * judged only after the last field has been seen.
 */
#include "testlib/web_form.h"

#include "testlib/text_coding.h"
#include "testlib/text_helpers.h"

namespace Trevanta {
namespace {

// Decodes in one pass and never rescans its output: "%2B" becomes 2 * 16 + 11 = 43, a literal "+",
// and is not then turned into a blank. A "%" without two hex digits after it is copied as it
// stands.
std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(AscHex(text[i + 1]) * 16 + AscHex(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Leading and trailing blanks removed, inner blanks turned into "_".
std::string Stripped(const std::string& value) {
    // The extra byte leaves room for the terminator, so an empty value still has a buffer of one
    // byte.
    std::string out(value.size() + 1, '\0');
    int const n = CopyStringStripSpaces(out.data(), out.size(), value.c_str());
    // A zero or negative count from the copy gives an empty string.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Only the first letter counts: "y" or "Y" sets the bit, and anything else, an empty value
// included, clears it. The other flags are read and written back unchanged.
void SetFlag(AgentConfigRecord* work, uint16_t bit, const std::string& value) {
    uint16_t flags = work->U16(cfg::kFlags);
    if (!value.empty() && (value[0] == 'y' || value[0] == 'Y')) {
        flags |= bit;
    } else {
        flags &= static_cast<uint16_t>(~bit);
    }
    work->SetU16(cfg::kFlags, flags);
}

// Fields holding a bounded number, with the label a refused value shows.
struct NumberField {
    const char* name;
    size_t offset;
    int min, max;
    const char* label;
};
// The maxima all fit in 16 bits, so the cast in ProcessConfigItem loses nothing of a number within
// its range.
constexpr NumberField kNumberFields[] = {
    {"serverport", cfg::kTargetPort, 0, 65535, "Port"},
    {"proxyport", cfg::kProxyPort, 0, 65535, "Proxy port"},
    {"tcprxwnd", cfg::kRxWindow, 4000, 65535, "Tcp Receive Window Size"},
    {"tcptxwnd", cfg::kTxWindow, 4000, 65535, "Tcp Transmit Window Size"},
    {"tcpmtu", cfg::kMtu, 500, 1492, "Tcp MTU"},
};

// Processing goes on after a refusal, since a non-empty error makes ApplyConfigPost discard the
// whole working copy.
void Refuse(ConfigPost* post, const char* label) {
    if (post->error.empty()) post->error = label;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SplitFormBody(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> items;
    size_t pos = 0;
    // The last item sets end to the body's size and pos to one past it, which ends the loop. For
    // "a=1&b" pos goes 0, 4, 6 and the pairs are a with "1" and b with an empty value.
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view const item = body.substr(pos, end - pos);
        // The length is measured before decoding, so a "%41" counts as three characters. Empty
        // items, as between two "&" in a row, are skipped.
        if (!item.empty() && item.size() <= kMaxFormItem) {
            size_t const eq = item.find('=');
            // Decoding comes after the cuts at "&" and "=", so an encoded "%26" or "%3D" stays
            // part of its name or value.
            std::string name = FormDecode(item.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : FormDecode(item.substr(eq + 1));
            items.emplace_back(std::move(name), std::move(value));
        }
        pos = end + 1;
    }
    return items;
}

void ProcessConfigItem(const std::string& name, const std::string& value, bool loggedIn, AgentConfigRecord* work,
                       ConfigPost* post) {
    if (name == "enterpasswrd") {
        post->hasTyped = true;
        post->typedPassword = value;
        return;
    }
    if (!loggedIn) return;
    // Number fields are looked up first and return here whether accepted or refused; a refused
    // number leaves the record's old value in place.
    for (NumberField const& field : kNumberFields) {
        if (name != field.name) continue;
        int number = 0;
        if (DecodeIntFromString(value.c_str(), &number, field.max, field.min) == 1) {
            work->SetU16(field.offset, static_cast<uint16_t>(number));
        } else {
            Refuse(post, field.label);
        }
        return;
    }
    // Names and addresses are stored in this stripped form, while the flags and the passwords put
    // into ConfigPost use the value as typed.
    std::string const text = Stripped(value);
    if (name == "simtesting") {
        SetFlag(work, cfg::kFlagSimTests, value);
    } else if (name == "nonetmon") {
        SetFlag(work, cfg::kFlagNetMonOff, value);
    } else if (name == "autofwupd") {
        SetFlag(work, cfg::kFlagAutoFw, value);
    } else if (name == "manualmss") {
        SetFlag(work, cfg::kFlagManualVls, value);
    } else if (name == "serverurl") {
        std::string const before = work->Text(cfg::kTargetDnsName, cfg::kDnsNameWidth);
        if (text.empty()) {
            work->SetText(cfg::kTargetDnsName, cfg::kDnsNameWidth, "");
        } else if (!HBRASetTargetServerDNSName(work, text.c_str())) {
            Refuse(post, "Linkora Server");
        }
        // The stored text is compared before and after, so posting the form again with the same
        // server name does not ask for a new authorisation.
        if (work->Text(cfg::kTargetDnsName, cfg::kDnsNameWidth) != before) post->controllerChanged = true;
    } else if (name == "serverpword") {
        // This password and its confirmation may arrive in either order, so both are kept until
        // ApplyConfigPost compares them.
        post->newServerPassword = value;
    } else if (name == "servercfmpword") {
        post->confirmServerPassword = value;
    } else if (name == "agentname") {
        HBRASetGroupNameInConfig(work, text.c_str());
    } else if (name == "agentid") {
        HBRASetUniqueNameInConfig(work, text.c_str());
    } else if (name == "httpproxy") {
        work->SetText(cfg::kProxyServer, cfg::kProxyWidth, text);
    } else if (name == "authuser") {
        work->SetText(cfg::kAuthUser, cfg::kAuthWidth, text);
    } else if (name == "authpass") {
        // The form never shows the stored password: an empty field keeps it.
        if (!value.empty()) work->SetText(cfg::kAuthPassword, cfg::kAuthWidth, text);
    } else if (name == "newpasswrd") {
        post->newPassword = value;
    } else if (name == "currentpasswrd") {
        post->currentPassword = value;
    } else if (name == "confpasswrd") {
        post->confirmPassword = value;
    }
}

}  // namespace Trevanta
