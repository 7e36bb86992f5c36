#pragma once
// Reading a login report back in tests: its records (each a JSON object, comma-separated) as
// maps from name to the raw JSON text of the value.

#define JSMN_STRICT
#include <jsmn.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace QVTest {

using ReportRecord = std::map<std::string, std::string>;

// The report's records as name -> raw JSON text of the value (strings without their quotes);
// fails the test when the report is not valid JSON.
inline std::vector<ReportRecord> ParseLoginReport(std::string const& report)
{
    std::string const json = "[" + report + "]";
    jsmn_parser parser;
    jsmn_init(&parser);
    std::vector<jsmntok_t> tokens(4096);
    int const n = jsmn_parse(&parser, json.c_str(), json.size(), tokens.data(), tokens.size());
    EXPECT_GT(n, 0) << "not JSON: " << json.substr(0, 2000);
    std::vector<ReportRecord> records;
    if (n <= 0 || tokens[0].type != JSMN_ARRAY) {
        return records;
    }
    auto text = [&](jsmntok_t const& t) { return json.substr(t.start, t.end - t.start); };
    // Skips the token at i with everything inside it.
    auto skip = [&](int i) {
        int end = i + 1;
        while (end < n && tokens[end].start < tokens[i].end) {
            ++end;
        }
        return end;
    };
    int i = 1;
    for (int r = 0; r < tokens[0].size; ++r) {
        EXPECT_EQ(tokens[i].type, JSMN_OBJECT);
        ReportRecord record;
        int k = i + 1;
        for (int p = 0; p < tokens[i].size; ++p) {
            record[text(tokens[k])] = text(tokens[k + 1]);
            k = skip(k + 1);
        }
        records.push_back(record);
        i = k;
    }
    return records;
}

}  // namespace QVTest
