// Throughput of the XML tokenizer on a large hotspot directory document, side by side with
// libxml2's streaming reader (xmlTextReader) on the same bytes. Both deliver every element
// name, every attribute name and decoded value, and every text; the last benchmark reports
// the tokenizer's speed as a multiple of libxml2's ("tokenizer_vs_libxml2").
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "foundation/linux_file.h"
#include "foundation/qv_istream.h"
#include "foundation/xml_tokenizer.h"

namespace {

// A directory reply with many networks, profiles and scripts: about 8 MB.
std::string const& Document() {
    // Built once, on the first call. The benchmarks call this before reading the clock or entering
    // their loops, so building it is never timed.
    static std::string const doc = [] {
        std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<SwConfig protocol=\"3\" ver=\"412\" valid=\"30\" minretry=\"60\" groupid=\"retail\">\n"
                        "  <SERIALNUMBER id=\"SN-000412\"/>\n"
                        "  <AutoUpdate interval=\"86400\" url=\"https://dir.harbour.test/update?grp=retail&amp;v=412\"/>\n"
                        "  <Add>\n";
        // Every record below must fit in 512 bytes with its terminator: snprintf would cut a
        // longer one short and leave the XML malformed.
        char line[512];
        for (int i = 0; i < 40000; ++i) {
            // Gives 400 lists, numbered 0 to 399, each after a comment that the parsers have to
            // get past.
            if (i % 100 == 0) {
                std::snprintf(line, sizeof line,
                              "    <!-- network list %d -->\n"
                              "    <NetworkList proto=\"1\" id=\"%d\" version=\"3\" profileid=\"%d\"/>\n",
                              i / 100, i / 100, i % 50);
                d += line;
            }
            // The character reference in the name and the escaped ampersand in the flags make both
            // parsers decode attribute values instead of only copying them. The last three bssid
            // bytes are the bytes of i, so each network differs: i = 39999 is 0x9C3F and ends in
            // 00:9c:3f.
            std::snprintf(line, sizeof line,
                          "    <Network name=\"Harbour Caf&#xE9; %05d\" security=\"%d\" priority=\"%d\" "
                          "bssid=\"00:1a:2b:%02x:%02x:%02x\" flags=\"auto&amp;probe\"/>\n",
                          i, i % 4, i % 17, (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
            d += line;
            if (i % 40 == 0) {
                std::snprintf(line, sizeof line,
                              "    <Profile id=\"%d\">\n      <Realm>harbour%d.test</Realm>\n"
                              "      <Prefix>HB/</Prefix>\n      <LoginUrl>http://portal.harbour.test/l?i=%d</LoginUrl>\n"
                              "    </Profile>\n",
                              i, i, i);
                d += line;
            }
            // The CDATA section holds markup that must come out as one text, not as nested
            // elements.
            if (i % 400 == 0) {
                std::snprintf(line, sizeof line,
                              "    <Script id=\"%d\"><![CDATA[<script name=\"s%d\"><FUNCTION name=\"login\">"
                              "<HGET url=\"http://portal.harbour.test/\" res=\"p\"/><EXIT code=\"0\"/>"
                              "</FUNCTION></script>]]></Script>\n",
                              i, i);
                d += line;
            }
        }
        d += "  </Add>\n</SwConfig>\n";
        return d;
    }();
    return doc;
}

// CPU seconds of this thread: the machine may be shared, and wall time would charge the
// tokenizer or libxml2 for other programs' load.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds and bytes of the tokenizer's run, for the ratio.
double g_tokenizerSeconds = 0;
// Both globals are set by the string stream benchmark and read by the libxml2 one. They stay 0 if
// the former did not run, for instance when a filter leaves it out.
double g_tokenizerBytes = 0;

// Pulls tokens until the first invalid one and returns a running sum. The sum gives the caller a
// value to keep, so the compiler cannot drop the work; it adds the number of attributes, not their
// lengths, so it is not comparable with the libxml2 sum.
size_t Tokenize(QV::QvIStream& stream) {
    QV::XmlTokenizer tokenizer;
    tokenizer.Parse(&stream);
    size_t seen = 0;
    for (QV::XmlToken* t = tokenizer.GetNextToken(); !t->IsInvalid(); t = tokenizer.GetNextToken()) {
        seen += t->name.GetLength() + t->text.GetLength() + t->attributes.Size();
    }
    return seen;
}

void BM_XmlTokenizerStringStream(benchmark::State& state) {
    // The text is put into a QvString before the clock is read, so this conversion is not charged
    // to the tokenizer.
    QV::QvString text;
    text.SetString(Document().data(), static_cast<uint32_t>(Document().size()));
    double const begin = CpuSeconds();
    for (auto _ : state) {
        // A new stream for each pass, so that parsing starts again at the first byte.
        QV::QvIStringStream stream(&text);
        benchmark::DoNotOptimize(Tokenize(stream));
    }
    // Assigned, not added: the library may call this function several times while it looks for a
    // suitable iteration count, and the last call's seconds and bytes have to belong together.
    g_tokenizerSeconds = CpuSeconds() - begin;
    g_tokenizerBytes = static_cast<double>(state.iterations()) * static_cast<double>(Document().size());
    state.SetBytesProcessed(static_cast<int64_t>(g_tokenizerBytes));
}
BENCHMARK(BM_XmlTokenizerStringStream)->Unit(benchmark::kMillisecond);

// The file stream reads one byte per call through stdio: for the data files, not bulk.
void BM_XmlTokenizerFileStream(benchmark::State& state) {
    // Must be a writable array, because mkstemp replaces the X characters with the name it chose;
    // that name is used below to reopen and remove the file.
    char path[] = "/tmp/xml_tokenizer_bench_XXXXXX";
    int const fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    // The FILE takes over the descriptor, so fclose also closes fd. It flushes the buffered bytes
    // too, which must happen before the file is opened again by path.
    FILE* f = fdopen(fd, "wb");
    std::fwrite(Document().data(), 1, Document().size(), f);
    std::fclose(f);
    QV::LinuxFile file;
    file.Open(path, QV::QvFile::kModeRead, false);
    for (auto _ : state) {
        QV::QvIFileStream stream(&file);
        benchmark::DoNotOptimize(Tokenize(stream));
    }
    file.Close();
    std::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_XmlTokenizerFileStream)->Unit(benchmark::kMillisecond);

void BM_LibXml2TextReader(benchmark::State& state) {
    std::string const& doc = Document();
    double const begin = CpuSeconds();
    for (auto _ : state) {
        // The reader is created and freed inside the loop, so its setup counts, just as building
        // the tokenizer does in Tokenize.
        xmlTextReaderPtr reader = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, 0);
        size_t seen = 0;
        // The call returns 1 for each node, 0 at the end and -1 on a parse error, so the loop ends
        // in either case.
        while (xmlTextReaderRead(reader) == 1) {
            int const type = xmlTextReaderNodeType(reader);
            if (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_END_ELEMENT) {
                const xmlChar* name = xmlTextReaderConstName(reader);
                seen += xmlStrlen(name);
                // From an element the first call moves to its first attribute. An end tag has
                // none, so only its name is added.
                while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
                    seen += xmlStrlen(xmlTextReaderConstName(reader)) + xmlStrlen(xmlTextReaderConstValue(reader));
                }
            } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                       type == XML_READER_TYPE_COMMENT) {
                // The Const calls return strings that belong to the reader, so nothing is freed
                // here.
                seen += xmlStrlen(xmlTextReaderConstValue(reader));
            }
        }
        xmlFreeTextReader(reader);
        benchmark::DoNotOptimize(seen);
    }
    double const seconds = CpuSeconds() - begin;
    double const bytes = static_cast<double>(state.iterations()) * static_cast<double>(doc.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Needs the figures of the tokenizer run. With 800 MB in 4 s against libxml2's 800 MB in 2 s,
    // the speeds are 200 and 400 MB/s and the multiple is 0.5.
    if (g_tokenizerSeconds > 0 && seconds > 0) {
        double const ours = g_tokenizerBytes / g_tokenizerSeconds;
        double const theirs = bytes / seconds;
        state.counters["tokenizer_MBps"] = ours / 1e6;
        state.counters["libxml2_MBps"] = theirs / 1e6;
        state.counters["tokenizer_vs_libxml2"] = ours / theirs;
    }
}
// Benchmarks run in the order they are registered by default, so this one has to stay below the
// string stream benchmark whose figures it reads.
BENCHMARK(BM_LibXml2TextReader)->Unit(benchmark::kMillisecond);

}  // namespace
