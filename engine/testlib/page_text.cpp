/*
 * Builds an HTML page piece by piece in one bounded string. The cell, link and input builders
 * escape their values, make a fragment and pass it to Raw(), where the size is checked. Once a
 * fragment does not fit, the cut flag turns each later append into a no-op, so callers can chain
 * builders without checking. Finish() comes last and hands the text over.
 */
#include "testlib/page_text.h"

#include <cstdio>

#include "testlib/audit_log.h"

namespace Trevanta {

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

PageText& PageText::Raw(std::string_view markup) {
    if (cut_) return *this;
    // Room for kClose (36 bytes) is kept free, so with the default cap of 262144 the text stops at
    // 262108 at the latest and Finish() can still close the page.
    if (text_.size() + markup.size() + kClose.size() > cap_) {
        cut_ = true;
        return *this;
    }
    text_.append(markup);
    return *this;
}

PageText& PageText::Hyperlink(std::string_view address, std::string_view label, bool newWindow) {
    std::string link = "<a href=\"" + HtmlEscape(address) + "\"";
    if (newWindow) link += " target=\"_blank\"";
    link += ">" + HtmlEscape(label) + "</a>";
    return Raw(link);
}

PageText& PageText::HyperlinkItem(std::string_view address, std::string_view label, bool newWindow) {
    TdStart();
    Hyperlink(address, label, newWindow);
    return TdEnd();
}

PageText& PageText::ItemName(std::string_view label) {
    std::string cell = "<td width=\"200\" align=\"right\"><p>";
    if (!label.empty()) cell += HtmlEscape(label) + " :&nbsp;&nbsp;";
    return Raw(cell + "</p></td>");
}

PageText& PageText::InputString(std::string_view label, std::string_view name, std::string_view value, int maxLength,
                                bool hidden) {
    // A hidden field gets no label cell, but its input still sits in a cell of its own.
    if (!hidden) ItemName(label);
    std::string cell = "<td align=\"left\"><p><input type=\"" + std::string(hidden ? "hidden" : "text") + "\" name=\"" +
                       HtmlEscape(name) + "\" maxlength=\"" + std::to_string(maxLength) + "\" value=\"" +
                       HtmlEscape(value) + "\"></p></td>";
    return Raw(cell);
}

PageText& PageText::StringInfo(std::string_view label, std::string_view value) {
    ItemName(label);
    TdStart();
    Text(value);
    return TdEnd();
}

PageText& PageText::PosIntInfo(std::string_view label, const char* format, long long value) {
    // The format must take a long long, such as %lld; snprintf cuts the result at 63 characters.
    char number[64] = "-";
    if (value >= 1) snprintf(number, sizeof number, format, value);
    return StringInfo(label, number);
}

// Takes no current value and writes an empty one, so a stored password does not reach the page.
PageText& PageText::PasswordControl(std::string_view label, std::string_view name, int maxLength) {
    ItemName(label);
    return Raw("<td align=\"left\"><p><input type=\"password\" name=\"" + HtmlEscape(name) + "\" maxlength=\"" +
               std::to_string(maxLength) + "\" value=\"\"></p></td>");
}

// A browser sends y only for a ticked box; an unticked one is absent from the form data, which the
// receiver has to read as off.
PageText& PageText::CheckBoxItem(std::string_view label, std::string_view name, bool on) {
    return Raw("<td align=\"left\"><p><input type=\"checkbox\" name=\"" + HtmlEscape(name) + "\" value=\"y\"" +
               (on ? " CHECKED" : "") + "> " + HtmlEscape(label) + "</p></td>");
}

PageText& PageText::RadioItem(std::string_view label, std::string_view name, std::string_view value, bool on) {
    return Raw("<td align=\"left\"><p><input type=\"radio\" name=\"" + HtmlEscape(name) + "\" value=\"" +
               HtmlEscape(value) + "\"" + (on ? " CHECKED" : "") + "> " + HtmlEscape(label) + "</p></td>");
}

PageText& PageText::SubmitButton(std::string_view value) {
    return Raw("<p align=\"center\"><input type=\"submit\" name=\"button\" value=\"" + HtmlEscape(value) + "\"></p>\r\n");
}

PageText& PageText::FieldDesc(std::string_view note, std::string_view helpAddress) {
    std::string cell = "<td align=\"left\"><p><font style=\"font-size: 8pt\">[" + HtmlEscape(note) + "]";
    if (!helpAddress.empty()) cell += " <a href=\"" + HtmlEscape(helpAddress) + "\" target=\"_blank\">(?)</a>";
    return Raw(cell + "</font></p></td>");
}

PageText& PageText::PageLine(std::string_view title) {
    return Raw("<tr><td colspan=\"4\"><p><strong>" + HtmlEscape(title) + "</strong></p></td></tr>\r\n");
}

std::string PageText::Finish() {
    // Only a cut page gets kClose; an uncut one is returned as built, so its closing tags must
    // already be in it.
    if (cut_) {
        AuditLog("Content length exceeds HTML buffer\n");
        text_.append(kClose);
    }
    // Moves the text out, so the object is spent after this call.
    return std::move(text_);
}

}  // namespace Trevanta
