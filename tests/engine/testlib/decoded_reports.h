#pragma once
// Reading reports back from the fake test controller: the reports of one plugin, one key's
// decoded value ("<none>" when absent) and a detail list's elements (each ends with ',').
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testcontroller/fake_test_controller.h"

namespace TestlibTest {

inline std::vector<QVTest::DecodedReport> ReportsOf(const QVTest::FakeTestController& controller,
                                                    const std::string& plugin) {
    std::vector<QVTest::DecodedReport> out;
    for (auto& r : controller.Reports())
        if (r.plugin == plugin) out.push_back(r);
    return out;
}

inline std::string ReportKey(const QVTest::DecodedReport& r, const std::string& key) {
    for (auto& [k, v] : r.keys)
        if (k == key) return v;
    return "<none>";
}

inline std::vector<std::string> SplitDetailList(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0, comma;
    while ((comma = list.find(',', start)) != std::string::npos) {
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    EXPECT_EQ(start, list.size()) << "every element ends with ','";
    return items;
}

}  // namespace TestlibTest
