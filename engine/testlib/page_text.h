#pragma once
// The HTML text a management page grows in: bounded (kPageTextCap), so a page of any length
// is cut at an element boundary instead of overrunning, and every value is escaped on its way in.
// Builders append whole elements: an element that does not fit is dropped with all that follow,
// and Finish() closes the page and reports the cut once. One page per request; not shared.

#include <cstddef>
#include <string>
#include <string_view>

namespace Trevanta {

constexpr size_t kPageTextCap = 256 * 1024;

// "&", "<", ">", '"' and "'" as entities.
std::string HtmlEscape(std::string_view text);

class PageText {
public:
    explicit PageText(size_t cap = kPageTextCap) : cap_(cap) {}

    // Markup we wrote ourselves; values go through the escaping builders below.
    PageText& Raw(std::string_view markup);
    PageText& Text(std::string_view value) { return Raw(HtmlEscape(value)); }

    PageText& Hyperlink(std::string_view address, std::string_view label, bool newWindow);
    PageText& HyperlinkItem(std::string_view address, std::string_view label, bool newWindow);
    PageText& TdStart() { return Raw("<td align=\"left\"><p>"); }
    PageText& TdEnd() { return Raw("</p></td>"); }
    PageText& TdBlank() { return Raw("<td></td>"); }
    PageText& ItemName(std::string_view label);
    PageText& InputString(std::string_view label, std::string_view name, std::string_view value, int maxLength,
                          bool hidden = false);
    PageText& StringInfo(std::string_view label, std::string_view value);
    // "-" for values below 1.
    PageText& PosIntInfo(std::string_view label, const char* format, long long value);
    PageText& PasswordControl(std::string_view label, std::string_view name, int maxLength);
    PageText& CheckBoxItem(std::string_view label, std::string_view name, bool on);
    PageText& RadioItem(std::string_view label, std::string_view name, std::string_view value, bool on);
    PageText& SubmitButton(std::string_view value = "Submit");
    PageText& FieldDesc(std::string_view note, std::string_view helpAddress = {});
    PageText& BeginRow() { return Raw("<tr>"); }
    PageText& EndRow() { return Raw("</tr>\r\n"); }
    PageText& BlankRow() { return Raw("<tr><td height=\"10\"></td></tr>\r\n"); }
    PageText& PageLine(std::string_view title);

    // Closes the page; when it was cut, writes "Content length exceeds HTML buffer" to the
    // audit log and ends the text with a closing line that always fits.
    std::string Finish();
    bool Cut() const { return cut_; }
    size_t Size() const { return text_.size(); }

private:
    static constexpr std::string_view kClose = "\r\n</td></tr></table></body></html>\r\n";
    std::string text_;
    size_t cap_;
    bool cut_ = false;
};

}  // namespace Trevanta
