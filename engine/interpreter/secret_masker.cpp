/*
 * Replaces known secrets in a text by a fixed mask. Add works out the URL-encoded spellings of a
 * secret once and keeps them apart from the raw secrets, each list sorted by length; Mask then
 * walks the encoded list first and the raw list second. The order is made in Add alone, so another
 * writer to either list would have to sort it too. IsCredentialHeader stands apart and uses no
 * stored secret.
 */
#include "interpreter/secret_masker.h"

#include <algorithm>
#include <string>

#include "foundation/string_conversion_util.h"

namespace QV {

namespace {

// The same text with the two hexadecimal digits after every "%" in lower case.
QvString LowerHex(const QvString& encoded)
{
    std::string s(encoded.View());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            continue;
        }
        // The size check covers text that ends inside an escape. Letters outside escapes keep
        // their case: "A%2FB" becomes "A%2fB".
        for (size_t k = i + 1; k <= i + 2 && k < s.size(); ++k) {
            if (s[k] >= 'A' && s[k] <= 'F') {
                s[k] = static_cast<char>(s[k] - 'A' + 'a');
            }
        }
    }
    QvString out;
    out.SetString(s.data(), static_cast<uint32_t>(s.size()));
    return out;
}

// Add passes an encoding and then its lower-case form; "a%20b" has no hexadecimal letter, so the
// second is dropped here.
void AddUnique(std::vector<QvString>& list, const QvString& s)
{
    if (s.GetLength() == 0) {
        return;
    }
    if (std::find(list.begin(), list.end(), s) == list.end()) {
        list.push_back(s);
    }
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (CharTrait::ToLower(a[i]) != CharTrait::ToLower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void SecretMasker::Add(const QvString& secret)
{
    if (secret.GetLength() == 0) {
        return;
    }
    std::vector<QvString> encoded;
    for (bool plus : {true, false}) {
        QvString const e = StringConversionUtil::UrlEncode(secret, plus);
        // A secret that encoding leaves unchanged needs no entry here, since raw_ covers it.
        if (!(e == secret)) {
            AddUnique(encoded, e);
            AddUnique(encoded, LowerHex(e));
        }
    }
    // Longer spellings first, so that one spelling never leaves part of a longer one behind.
    for (const QvString& e : encoded) {
        AddUnique(spellings_, e);
    }
    AddUnique(raw_, secret);
    std::stable_sort(spellings_.begin(), spellings_.end(),
                     [](const QvString& a, const QvString& b) { return a.GetLength() > b.GetLength(); });
    // With "pass" and "password" both known, replacing the shorter first would leave the mask
    // followed by "word".
    std::stable_sort(raw_.begin(), raw_.end(),
                     [](const QvString& a, const QvString& b) { return a.GetLength() > b.GetLength(); });
}

void SecretMasker::Mask(QvString& text) const
{
    for (const QvString& s : spellings_) {
        text.Replace(s, kMask);
    }
    for (const QvString& s : raw_) {
        text.Replace(s, kMask);
    }
}

QvString SecretMasker::Masked(const QvString& text) const
{
    QvString out = text;
    Mask(out);
    return out;
}

bool SecretMasker::IsCredentialHeader(const QvString& name)
{
    return SameNoCase(name.View(), "Authorization") || SameNoCase(name.View(), "Proxy-Authorization");
}

}  // namespace QV
