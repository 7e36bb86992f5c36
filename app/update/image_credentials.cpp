/*
 * Recovers a user name and password from a disk image's file name, and lists the files behind loop
 * devices, where such names can be found. A path is split into components and each component into
 * parts; the two parts after a known product name go through Base64 and UTF-16 decoding to UTF-8.
 * A malformed part gives no credentials at all, never half a pair.
 */
#include "image_credentials.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "base64/base64_text.h"

namespace SkyletApp {
namespace {

// Writes one code point in one to four bytes: U+20AC takes three, E2 82 AC. The caller has already
// joined or refused surrogates, so none are checked for here.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::vector<std::string> Split(const std::string& text, const std::string& separators) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Running one step past the end flushes the last part. Empty parts are kept, so "a__b" split
    // at "_" gives "a", "" and "b", and positions stay meaningful.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string::npos) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

std::optional<std::string> DecodeUtf16Base64(const std::string& text) {
    auto const bytes = DecodeBase64Text(text, Base64Rules::Strict);
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < bytes->size(); i += 2) {
        // Low byte first, as UTF-16LE stores it.
        uint32_t unit = static_cast<uint8_t>((*bytes)[i]) | (static_cast<uint8_t>((*bytes)[i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs two more bytes; without this test the next line would read
            // past the end.
            if (i + 3 >= bytes->size()) return std::nullopt;
            uint32_t const low = static_cast<uint8_t>((*bytes)[i + 2]) | (static_cast<uint8_t>((*bytes)[i + 3]) << 8);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of 2 then skips the low half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::optional<ImageCredentials> CredentialsFromImagePath(const std::string& imagePath) {
    static const char* const kProducts[] = {"Quillet", "Tamsel Wi-Fi", "Tamsel Skylet"};
    for (auto const& component : Split(imagePath, "/")) {
        // "Quillet_dQA=_cAA=.img" gives "Quillet", "dQA=", "cAA=" and "img", which decode to user
        // "u" and password "p".
        auto const parts = Split(component, "_.");
        if (parts.size() < 3) continue;
        if (std::none_of(std::begin(kProducts), std::end(kProducts), [&](const char* p) { return parts[0] == p; })) {
            continue;
        }
        auto user = DecodeUtf16Base64(parts[1]);
        auto password = DecodeUtf16Base64(parts[2]);
        // The first component with a product name decides; later ones are not tried when it fails
        // to decode.
        if (!user || !password) return std::nullopt;
        return ImageCredentials{*user, *password};
    }
    return std::nullopt;
}

std::vector<std::string> LoopBackingFiles(const std::string& sysBlockRoot) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(sysBlockRoot.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string const name = e->d_name;
            if (name.rfind("loop", 0) == 0) names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no useful order. Shorter names sort first, so loop2 comes before loop10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<std::string> files;
    for (auto const& name : names) {
        std::ifstream in(sysBlockRoot + "/" + name + "/loop/backing_file");
        std::string line;
        // A loop device with no file attached has no backing_file to open and is skipped.
        if (in && std::getline(in, line) && !line.empty()) files.push_back(line);
    }
    return files;
}

}  // namespace SkyletApp
