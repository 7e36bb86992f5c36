#pragma once
// A generated hotspot directory for the directory benchmarks: `networks` networks in 100 lists,
// of which 100 are SSID patterns (one per list) and the rest plain SSIDs "Venue-<n>", with 50
// profiles, 10 scripts and a credential. Written to a stream, so a large seed never has to be
// held in memory by the program that makes it.

#include <ostream>

namespace tamsel_bench {

constexpr int kSeedPatterns = 100;

inline void WriteDirectorySeed(std::ostream& xml, int networks) {
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SwConfig protocol=\"2\" ver=\"40\" valid=\"0\" groupid=\"BENCH\">\n"
        << "<AutoUpdate interval=\"86400\" url=\"http://127.0.0.1:9/update?\"/>\n<Add>\n";
    for (int list = 0; list < 100; ++list) {
        xml << "<NetworkList proto=\"1\" id=\"" << list + 1 << "\" version=\"1\" profileid=\"" << (list % 50) + 1 << "\">\n";
        for (int i = list * (networks - kSeedPatterns) / 100; i < (list + 1) * (networks - kSeedPatterns) / 100; ++i) {
            xml << "<Network id=\"" << i << "\" name=\"Venue-" << i << "\" rank=\"" << i % 10 << "\" scriptid=\"" << 100 + i % 10
                << "\" enctype=\"" << (i % 7 == 0 ? 3 : 0) << "\" security=\"1\" keyvalue=\"key-" << i << "\"/>\n";
        }
        xml << "<Network id=\"" << 900000 + list << "\" name=\"!Chain" << list << "-*~\" scriptid=\"100\"/>\n";
        xml << "</NetworkList>\n";
    }
    for (int p = 1; p <= 50; ++p) {
        xml << "<Profile id=\"" << p << "\" protocol=\"1\" ver=\"1\"><_DISPLAYNAME>Profile " << p
            << "</_DISPLAYNAME><SSID>Venue</SSID><_STATICIPADDR>10.0.0." << p << "</_STATICIPADDR></Profile>\n";
    }
    for (int s = 100; s < 110; ++s) {
        xml << "<Script id=\"" << s << "\" name=\"Script" << s << "\" proto=\"1\" ver=\"1\"><script name=\"Script" << s
            << "\"><FUNCTION name=\"_Connect\"><HGET res=\"st\" url=\"http://127.0.0.1:9/p\"/><EXIT code=\"150\"/></FUNCTION></script></Script>\n";
    }
    xml << "<Credential name=\"operator\"><UserName>x</UserName><Password>x</Password></Credential>\n</Add>\n</SwConfig>\n";
}

}  // namespace tamsel_bench
