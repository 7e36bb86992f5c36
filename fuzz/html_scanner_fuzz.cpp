// Feeds arbitrary bytes to the portal-page scanner: every query must end and stay inside the
// text. The first byte picks the tag and filters the queries use; the rest is the page.

#include <cstddef>
#include <cstdint>

#include "interpreter/html_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const char* const kTags[] = {"", "div", "form", "input", "a", "p"};
    static const char* const kAttrs[] = {"", "name", "value", "action", "href"};
    uint8_t const pick = data[0];
    QV::QvString const tag(kTags[pick % 6]);
    QV::QvString const attr(kAttrs[(pick / 6) % 5]);
    QV::QvString const value((pick & 0x80) != 0 ? "x" : "");
    QV::QvString const contains((pick & 0x40) != 0 ? "a" : "");

    QV::QvString text;
    text.SetString(reinterpret_cast<const char*>(data + 1), static_cast<uint32_t>(size - 1));
    QV::html page;
    page.init(text);

    int const count = page.get_element_count(tag, attr, value, contains);
    for (int n = -1; n < 3 && n <= count; ++n) {
        (void)page.get_element(tag, attr, value, contains, n, true);
        (void)page.get_element(tag, attr, value, contains, n, false);
        (void)page.get_attrib(tag, attr, contains, n, (pick & 1) != 0);
    }
    QV::Form const form = page.get_form();
    (void)form.VarsStr();
    (void)form.get_element_count(QV::QvString("input"), attr, value, contains);

    QV::html uncommented;
    uncommented.init(QV::html::uncomment(text));
    (void)uncommented.get_form().VarsStr();
    (void)QV::strip_cdata(text);
    return 0;
}
