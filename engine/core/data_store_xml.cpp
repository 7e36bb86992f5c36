// The directory XML reader: a tolerant streaming walk over the tokenizer's tokens that
// acts on the element names it knows and passes over everything else.
//
// A document is read twice: a configuration scan (root attributes, SERIALNUMBER,
// AutoUpdate, a nested DefaultConfig, NoUpdate, InvalidRequest), then the section reading
// (Add, Remove, Functions, Clear inside a section marker). Structure names compare
// without regard to ASCII case; Profile and Credential children and attribute names
// compare exactly.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/data_store.h"
#include "foundation/auto_critical_section.h"
#include "foundation/qv_istream.h"
#include "foundation/string_conversion_util.h"
#include "foundation/tracer.h"
#include "foundation/xml_tokenizer.h"

namespace QV {

namespace {

// Turns the text of a directory document into records in a Data object. A first walk over the
// tokens fills the header and the factory copy, then pushes the root tag back so that a second
// walk can start inside it and hand each Add, Remove or Functions block to a member that pulls
// further tokens from the same tokenizer up to the block's closing tag. The free functions above
// those members build or remove one kind of record each, reading attributes from the tokenizer's
// latest tag, so they must do so before asking for another token. The handlers of the second walk
// return nothing and report trouble through the shared updateResult. The target is changed as
// reading goes on, so after a false return it can hold part of the document.
constexpr char kDataStoreXmlModule[] = "DS";

// The section marker opened last, which tells a Clear element what to empty. End tags do not reset
// it; another marker or a Clear does.
enum class Section { None, Credentials, Scripts, Profiles, NetworkLists };

// StringUtil::CompareLowerCase against a literal, without making a string of it per call (every
// token of a document is asked several names).
bool Is(XmlToken const& token, char const* name) {
    char const* p = token.name;
    // The end test comes after the comparison, so names of different length fail there: the
    // terminator of the shorter one meets a letter of the longer. "Add" against "Adds" stops at
    // '\0' against 's'.
    for (;; ++p, ++name) {
        if (CharTrait::ToLower(*p) != CharTrait::ToLower(*name)) {
            return false;
        }
        if (*p == '\0') {
            return true;
        }
    }
}

// Leaves out empty elements on purpose: the block handlers read on until a closing tag, and a tag
// such as <Add/> has none to find.
bool IsStart(XmlToken const& token) { return token.type == XmlToken::kStartElement; }

// Records are made only from tags that open an element.
bool OpensElement(XmlToken const& token) {
    return token.type == XmlToken::kStartElement || token.type == XmlToken::kEmptyElement;
}

// The converters: absent and empty give the default.
int32_t ToInt(QvString const& text, int32_t fallback) {
    return text.GetLength() == 0 ? fallback : StringConversionUtil::str_to_int(text);
}

int8_t ToSmall(QvString const& text, int8_t fallback) {
    // Keeps the low eight bits and reads them as signed, so large numbers wrap instead of being
    // limited: "200" is 0xC8 and gives -56, and "256" gives 0.
    return text.GetLength() == 0 ? fallback
                                 : static_cast<int8_t>(static_cast<uint8_t>(StringConversionUtil::str_to_int(text) & 0xFF));
}

QvString ToText(QvString const& text, QvString const& fallback) { return text.GetLength() == 0 ? fallback : text; }

// The attributes of the tag the tokenizer read last, which the reader has it list (no map per
// tag): every record is made from its tag's attributes right after the tag is read.
QvString TextAttr(XmlTokenizer const& tags, char const* name) {
    // An absent attribute and one written as "" both come back as empty text, so the converters
    // give the default for either.
    std::string const* value = tags.ListedAttribute(name);
    QvString text;
    if (value != nullptr) {
        text.SetString(value->data(), static_cast<uint32_t>(value->size()));
    }
    return text;
}
int32_t IntAttr(XmlTokenizer const& tags, char const* name, int32_t fallback) { return ToInt(TextAttr(tags, name), fallback); }
int8_t SmallAttr(XmlTokenizer const& tags, char const* name, int8_t fallback) { return ToSmall(TextAttr(tags, name), fallback); }

// "10.1.2.3" gives 10, 1, 2, 3; parts after the fourth are ignored and a text with fewer
// parts starts over from its beginning ("10.1.2" gives 10, 1, 2, 10).
void processXmlIpString(QvString const& text, int32_t (&out)[4]) {
    if (text.GetLength() == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    uint32_t p = 0;
    // Each round takes the text from p to the next dot, or to the end when no dot is left, and the
    // latter sets p back to 0. A text without dots is therefore read whole four times: "7" gives
    // 7, 7, 7, 7. An empty part between two dots is converted from a text of length zero.
    for (int i = 0; i < 4; ++i) {
        uint32_t const dot = text.Find('.', p);
        uint32_t const stop = dot == QvString::npos ? text.GetLength() : dot;
        out[i] = StringConversionUtil::str_to_int(text.Mid(p, stop > p ? stop - p : 0));
        p = dot == QvString::npos ? 0 : dot + 1;
    }
}

// Sets all four fields, so nothing of the previous list is left when one NetworkList follows
// another. The result is the context for the Network elements read after it.
void processNetworkListToken(XmlTokenizer const& tags, NetworkList& list) {
    list.proto = IntAttr(tags, "proto", 0);
    list.id = IntAttr(tags, "id", 0);
    list.version = IntAttr(tags, "version", 0);
    list.profileid = IntAttr(tags, "profileid", 0);
}

// A network element's attributes, found in one walk over the tag's listed attributes instead of
// a search per field: a seed holds some 100 000 of these. Each is null when absent, which the
// converters treat as empty.
struct NetworkElementAttributes {
    std::string const* assoctype = nullptr;
    std::string const* enctype = nullptr;
    std::string const* id = nullptr;
    std::string const* name = nullptr;
    std::string const* rank = nullptr;
    std::string const* scriptid = nullptr;
    std::string const* security = nullptr;
    std::string const* keyvalue = nullptr;
    std::string const* keyindex = nullptr;
    std::string const* keysize = nullptr;
    std::string const* wlsnettype = nullptr;

    // Keeps the addresses of strings the tokenizer holds, not copies. The object must be used up
    // before the next token is read.
    explicit NetworkElementAttributes(XmlTokenizer const& tags) {
        tags.VisitListedAttributes([this](std::string_view key, std::string const& value) { Take(key, &value); });
    }

private:
    // Names compare exactly.
    void Take(std::string_view key, std::string const* value) {
        // Pairs each attribute name with the member that receives its address; a new attribute
        // needs a member and a row here. Names without a row are passed over, and should the walk
        // present a name twice, the later value stands.
        static constexpr std::pair<std::string_view, std::string const* NetworkElementAttributes::*> kFields[] = {
            {"assoctype", &NetworkElementAttributes::assoctype}, {"enctype", &NetworkElementAttributes::enctype},
            {"id", &NetworkElementAttributes::id},               {"name", &NetworkElementAttributes::name},
            {"rank", &NetworkElementAttributes::rank},           {"scriptid", &NetworkElementAttributes::scriptid},
            {"security", &NetworkElementAttributes::security},   {"keyvalue", &NetworkElementAttributes::keyvalue},
            {"keyindex", &NetworkElementAttributes::keyindex},   {"keysize", &NetworkElementAttributes::keysize},
            {"wlsnettype", &NetworkElementAttributes::wlsnettype},
        };
        for (auto const& [fieldName, field] : kFields) {
            if (key == fieldName) {
                this->*field = value;
                return;
            }
        }
    }
};

QvString NetworkText(std::string const* text) {
    QvString out;
    if (text != nullptr) {
        out.SetString(text->data(), static_cast<uint32_t>(text->size()));
    }
    return out;
}
int32_t NetworkInt(std::string const* text, int32_t fallback) {
    // ToInt would give the same fallback for an empty text; testing here first avoids building a
    // QvString for each attribute a network leaves out.
    return text == nullptr || text->empty() ? fallback : ToInt(NetworkText(text), fallback);
}
int8_t NetworkSmall(std::string const* text, int8_t fallback) {
    return text == nullptr || text->empty() ? fallback : ToSmall(NetworkText(text), fallback);
}

void processNetworkToken(XmlTokenizer const& tags, NetworkList const& list, DataStore::Data& data) {
    NetworkElementAttributes const attributes(tags);
    Network network;
    // The list id and profile id come from the enclosing list, not from the element. The list id
    // is also what the removal functions later match on.
    network.networklistid = list.id;
    network.profileid = list.profileid;
    network.assoctype = NetworkSmall(attributes.assoctype, 1);
    network.enctype = NetworkSmall(attributes.enctype, 0);
    network.id = NetworkInt(attributes.id, 0);
    network.name = NetworkText(attributes.name);
    network.rank = NetworkSmall(attributes.rank, 0);
    network.scriptid = NetworkInt(attributes.scriptid, 0);
    network.security = NetworkSmall(attributes.security, 1);
    // HasKey takes no argument and can judge only by what the record holds, so it is asked after
    // the fields above are filled. Without a key the three key attributes are ignored even when
    // the tag has them.
    if (network.HasKey()) {
        network.keyvalue = NetworkText(attributes.keyvalue);
        network.keyindex = NetworkSmall(attributes.keyindex, 1);
        network.keysize = NetworkSmall(attributes.keysize, 0);
    }
    network.wlsnettype = NetworkSmall(attributes.wlsnettype, 2);
    data.AddToMap(std::move(network));
}

// Sets the profile field named exactly like `child` from `text`; false for other names.
bool SetProfileChild(Profile& p, QvString const& child, QvString const& text) {
    struct SmallField {
        char const* name;
        int8_t Profile::*field;
    };
    // The three tables map child names to members of the same kind, so supporting another child
    // means adding a row. No name stands in two tables, so the order in which they are searched
    // does not affect the result.
    static SmallField const kSmall[] = {
        {"_USEDISPLAYNAME", &Profile::_USEDISPLAYNAME},
        {"_PROTECTED", &Profile::_PROTECTED},
        {"_AUTOCONN", &Profile::_AUTOCONN},
        {"_CONNORDINAL", &Profile::_CONNORDINAL},
        {"_NETTYPE", &Profile::_NETTYPE},
        {"_NONBC", &Profile::_NONBC},
        {"_VALIDCONNECTMODES", &Profile::_VALIDCONNECTMODES},
        {"_EDITFLAGS", &Profile::_EDITFLAGS},
        {"_IPSET", &Profile::_IPSET},
        {"ASSOCMODE", &Profile::ASSOCMODE},
        {"ENCTYPE", &Profile::ENCTYPE},
        {"_WLSNETTYPE", &Profile::_WLSNETTYPE},
        {"CCHNUM", &Profile::CCHNUM},
        {"CHMODE", &Profile::CHMODE},
        {"USE8021x", &Profile::USE8021x},
        {"KEYSTATIC", &Profile::KEYSTATIC},
        {"_KEYINDEX", &Profile::_KEYINDEX},
        {"KEYTYPE", &Profile::KEYTYPE},
        {"KEYSIZE", &Profile::KEYSIZE},
        {"_AGGREGATE", &Profile::_AGGREGATE},
        {"_GROUPTYPE", &Profile::_GROUPTYPE},
        {"_SPECIALNETWORK", &Profile::_SPECIALNETWORK},
    };
    struct TextField {
        char const* name;
        QvString Profile::*field;
    };
    static TextField const kText[] = {
        {"_DISPLAYNAME", &Profile::_DISPLAYNAME},
        {"SERVICETYPE", &Profile::SERVICETYPE},
        {"SSID", &Profile::SSID},
        {"KEYVALUE", &Profile::KEYVALUE},
    };
    struct IpField {
        char const* name;
        // A pointer to a member that is an array of four, so that processXmlIpString can take the
        // profile's own array by reference and write into it directly.
        int32_t (Profile::*field)[4];
    };
    static IpField const kIp[] = {
        {"_STATICIPADDR", &Profile::_STATICIPADDR},
        {"_STATICIPSNET", &Profile::_STATICIPSNET},
        {"_STATICIPGWAY", &Profile::_STATICIPGWAY},
        {"_STATICIPDNS", &Profile::_STATICIPDNS},
    };
    for (auto const& f : kText) {
        if (child == f.name) {
            p.*f.field = text;
            return true;
        }
    }
    for (auto const& f : kSmall) {
        if (child == f.name) {
            // The fallback is 0 and not the field's present value: a child that is there but empty
            // overwrites the field with 0. An empty address child likewise sets its four parts to
            // 0.
            p.*f.field = ToSmall(text, 0);
            return true;
        }
    }
    for (auto const& f : kIp) {
        if (child == f.name) {
            processXmlIpString(text, p.*f.field);
            return true;
        }
    }
    return false;
}

// Reads children up to </Profile>; the profile is stored only when that end tag comes.
void processProfileToken(XmlToken const& token, XmlTokenizer& tokenizer, DataStore::ProfileMap& profiles) {
    XmlTokenizer const& tags = tokenizer;
    Profile profile;
    // The tag's attributes are read before the loop, because GetNextToken moves the tokenizer on
    // to the children and their attributes.
    profile.id = IntAttr(tags, "id", 0);
    profile.protocol = SmallAttr(tags, "protocol", 0);
    profile.ver = IntAttr(tags, "ver", 0);
    // A profile written as an empty element has no children to wait for and is stored at once with
    // its attributes alone.
    if (token.type == XmlToken::kStartElement) {
        for (;;) {
            XmlToken const& child = *tokenizer.GetNextToken();
            if (child.IsInvalid()) {
                return;  // abandoned; the caller meets the same invalid token
            }
            if (child.type == XmlToken::kEndElement && child.name == "Profile") {
                break;
            }
            if (IsStart(child)) {
                // The result is not looked at: a child with an unknown name is passed over and
                // does not spoil the profile.
                SetProfileChild(profile, child.name, child.text);
            }
        }
    }
    // A profile without an id is stored under 0, so several such profiles share one key.
    profiles.SetAt(profile.id, profile);
}

void processCredentialToken(XmlToken const& token, XmlTokenizer& tokenizer, DataStore::CredentialMap& credentials) {
    XmlTokenizer const& tags = tokenizer;
    Credential credential;
    credential.name = TextAttr(tags, "name");
    if (token.type == XmlToken::kStartElement) {
        for (;;) {
            XmlToken const& child = *tokenizer.GetNextToken();
            if (child.IsInvalid()) {
                return;
            }
            if (child.type == XmlToken::kEndElement && child.name == "Credential") {
                break;
            }
            // Besides end tags this passes over empty elements, so <UserName/> leaves no marker.
            // An opening tag is enough for one, whatever text follows, since that text is not
            // looked at for the name and password.
            if (!IsStart(child)) {
                continue;
            }
            // The directory never carries the user's secrets, only that they exist.
            if (child.name == "UserName") {
                credential.UserName = kCredentialMarker;
            } else if (child.name == "Password") {
                credential.Password = kCredentialMarker;
            } else if (child.name == "Certificate") {
                credential.Certificate = child.text;
            } else if (child.name == "Prefix") {
                credential.Prefix = child.text;
            } else if (child.name == "Realm") {
                credential.Realm = child.text;
            }
        }
    }
    credentials.SetAt(credential.name, credential);
}

void processScriptToken(XmlToken const& token, XmlTokenizer& tokenizer, DataStore::ScriptMap& scripts) {
    XmlTokenizer const& tags = tokenizer;
    Script script;
    script.id = IntAttr(tags, "id", 0);
    script.name = TextAttr(tags, "name");
    script.proto = SmallAttr(tags, "proto", 0);
    script.ver = IntAttr(tags, "ver", 0);
    if (token.type == XmlToken::kStartElement) {
        // The body is taken as the whole text of the element and not token by token. This moves
        // the tokenizer past the element, so the attributes had to be read first.
        XmlToken const& full = *tokenizer.GetFullToken(token);
        if (full.IsEOF()) {
            return;  // no end tag: the document is cut off
        }
        script.body = full.text;
    }
    scripts.SetAt(script.id, script);
}

void processFunctionToken(XmlTokenizer const& tags, DataStore::FunctionMap& functions) {
    Function function;
    function.id = TextAttr(tags, "id");
    function.mode = TextAttr(tags, "mode");
    functions.SetAt(function.id, function);
}

void processRemoveNetworkListToken(NetworkList const& list, DataStore::Data& data) {
    // Works in two passes, first collecting the names and then removing them, so that the table is
    // not changed while a position in it is still being used for the walk.
    QvArray<QvString> doomed;
    QvMapPosition position = data.networks.GetStartPosition();
    QvString name;
    Network network;
    while (data.networks.GetNext(position, name, network)) {
        if (network.networklistid == list.id) {
            doomed.Append(name);
        }
    }
    for (QvString const& n : doomed) {
        data.RemoveFromMap(n);
    }
}

void processRemoveNetworkToken(XmlTokenizer const& tags, NetworkList const& list, DataStore::Data& data) {
    // The table is keyed by name while the document names a network by list and id, hence the
    // walk. It ends at the first match, and because it returns straight after the removal, the
    // position is not used on a changed table.
    int32_t const id = IntAttr(tags, "id", 0);
    QvMapPosition position = data.networks.GetStartPosition();
    QvString name;
    Network network;
    while (data.networks.GetNext(position, name, network)) {
        if (network.networklistid == list.id && network.id == id) {
            data.RemoveFromMap(name);
            return;
        }
    }
}

template <typename Map>
void processRemoveTokenById(XmlTokenizer const& tags, Map& map) {
    // Serves the maps keyed by a number, profiles and scripts. A missing id asks for key 0.
    map.RemoveKey(IntAttr(tags, "id", 0));
}

void processRemoveCredentialToken(XmlTokenizer const& tags, DataStore::CredentialMap& credentials) {
    credentials.RemoveKey(TextAttr(tags, "name"));
}

// Room in the network map and its index for about as many networks as the document has
// "<Network" elements (an upper bound: removals and the factory copy count too), so a large
// directory is not read into buckets that keep regrowing. Placement and order are unchanged.
void ReserveForNetworkElements(std::string_view text, DataStore::Data& target) {
    constexpr std::string_view kOpen = "<Network";
    uint64_t elements = 0;
    for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + kOpen.size())) {
        size_t const next = at + kOpen.size();
        // The search text is also the start of the list tags, so the character behind it decides.
        // In <NetworkLists><NetworkList id="1"><Network id="7"/> it is found three times, but 'L'
        // follows the first two and only the third counts. The search minds case while the reader
        // does not; a tag in other case is still read, and only the room set aside differs.
        if (next < text.size() && (text[next] == ' ' || text[next] == '/' || text[next] == '>' || text[next] == '\t' ||
                                   text[next] == '\n' || text[next] == '\r')) {
            ++elements;
        }
    }
    // Networks already in the target count too, since a document can add to a filled directory.
    // The sum is formed in 64 bits and capped before it is narrowed, so it cannot wrap to a small
    // number.
    uint64_t const expected = std::min<uint64_t>(elements + target.networks.Size(), UINT32_MAX);
    target.networks.Reserve(static_cast<uint32_t>(expected));
    target.networkIndex.Reserve(static_cast<uint32_t>(expected));
}

// The tokenizer's input over a document's bytes held by the caller (a string, or the mapped
// seed): the same reading as QvIStringStream over a string of those bytes.
class DirectoryTextStream : public QvIStream {
public:
    explicit DirectoryTextStream(std::string_view text) : text_(text) {}

    bool Seekg(int position) override {
        // A negative position becomes 0. One past the end is accepted, and the bounds tests in Get
        // and Peek then answer as at the end of the text.
        position_ = position < 0 ? 0 : position;
        return true;
    }
    bool Unget() override {
        if (position_ > 0) --position_;
        return true;
    }
    bool Get(char& out) override {
        // At the end neither the caller's character nor the position changes, so a failed call can
        // be repeated with the same outcome.
        if (static_cast<size_t>(position_) >= text_.size()) return false;
        out = text_[static_cast<size_t>(position_)];
        ++position_;
        return true;
    }
    int Peek() override {
        // The end gives 0, the same as a zero byte in the text; Get is what tells them apart. The
        // cast makes bytes above 0x7F negative whatever the platform's plain char is: 0xE9 gives
        // -23.
        return static_cast<size_t>(position_) >= text_.size() ? 0 : static_cast<signed char>(text_[static_cast<size_t>(position_)]);
    }
    int Tellg() override { return position_; }
    const char* Contiguous(int& size) override {
        // The size is handed out as an int, so a text too long for one is refused with a null
        // pointer instead of a cut-off length. The block is the whole text from its beginning,
        // whatever the current position.
        if (text_.size() > 0x7FFFFFFFu) {
            size = 0;
            return nullptr;
        }
        size = static_cast<int>(text_.size());
        return text_.data();
    }

private:
    std::string_view text_;
    int position_ = 0;
};

}  // namespace

bool DataStore::processXml(QvString const& xml, Data& target, bool isDefaultConfig) {
    return processXml(xml.View(), target, isDefaultConfig);
}

bool DataStore::processXml(std::string_view xml, Data& target, bool isDefaultConfig) {
    Configuration current;
    {
        // The lock covers only the copying of the header, not the reading of the document, which
        // can take long. The copy supplies the values that an AutoUpdate element leaves out.
        AutoCriticalSection lock(&storeLock);
        current = data.configuration;
    }
    return processXml(xml, target, isDefaultConfig, current);
}

bool DataStore::processXml(std::string_view xml, Data& target, bool isDefaultConfig, Configuration const& current) {
    // Cleared first because the outcome is judged by this member: a failure kept from an earlier
    // document would make this one fail as well.
    updateResult = 0;
    ReserveForNetworkElements(xml, target);
    DirectoryTextStream stream(xml);
    XmlTokenizer tokenizer;
    // TextAttr and the network reader look in the tokenizer's attribute list, so listing is
    // switched on before the first token is read.
    tokenizer.ListAttributes(true);
    tokenizer.Parse(&stream);

    // The scan runs before updateResult is tested, since the scan may set it. Codes that are
    // negative as a signed number are failures.
    bool const ok = processConfigurationData(tokenizer, target.configuration, target.defaultConfiguration,
                                             isDefaultConfig, current) &&
                    static_cast<int32_t>(updateResult) >= 0;
    if (IsCancelled()) {
        SetUpdateStatus(kDataStoreStatusCancelled);
        return false;
    }
    setUpdateProgress(70);

    if (ok) {
        Section section = Section::None;
        // Always the tokenizer's own token: read, never kept past the next read.
        XmlToken const* current = tokenizer.GetNextToken();
        while (!current->IsInvalid()) {
            XmlToken const& token = *current;
            // Limited to working directories: when a factory document is read, DefaultConfig is
            // the root itself, and skipping it would skip all its records.
            if (!isDefaultConfig && IsStart(token) && Is(token, "DefaultConfig")) {
                // Read by the configuration scan; its records are not this directory's.
                tokenizer.GetFullToken(token);
            } else if (IsStart(token) && Is(token, "Remove")) {
                // The handler gets the token behind the opening tag and reads through to
                // </Remove>, so this loop goes on after the block. Add and Functions work the same
                // way.
                removeConfiguration(tokenizer.GetNextToken(), tokenizer, target);
            } else if (IsStart(token) && Is(token, "Add")) {
                addConfiguration(tokenizer.GetNextToken(), tokenizer, target);
            } else if (IsStart(token) && Is(token, "Functions")) {
                addFunctions(tokenizer.GetNextToken(), tokenizer, target.functions);
            } else if (Is(token, "Clear")) {
                switch (section) {
                    case Section::Credentials:
                        target.credentials.Clear();
                        break;
                    case Section::Scripts:
                        target.scripts.Clear();
                        break;
                    case Section::Profiles:
                        target.profiles.Clear();
                        break;
                    case Section::NetworkLists:
                        target.networks.Clear();
                        target.wildcards.Clear();
                        break;
                    case Section::None:
                        break;
                }
                // One marker is good for one Clear; another Clear does nothing until a section is
                // opened again.
                section = Section::None;
                // Drops </Clear>, or whatever follows an empty <Clear/>.
                tokenizer.GetNextToken();
            } else if (IsStart(token)) {
                if (Is(token, "Credentials")) {
                    section = Section::Credentials;
                } else if (Is(token, "Scripts")) {
                    section = Section::Scripts;
                } else if (Is(token, "Profiles")) {
                    section = Section::Profiles;
                } else if (Is(token, "NetworkLists")) {
                    section = Section::NetworkLists;
                }
            }
            // Asked once per turn of the loop, so a whole Add block is read before a cancellation
            // is noticed here. Records changed up to then stay in the target, and the caller
            // learns of it by the false return.
            if (IsCancelled()) {
                SetUpdateStatus(kDataStoreStatusCancelled);
                return false;
            }
            current = tokenizer.GetNextToken();
        }
    }
    setUpdateProgress(90);
    // The block handlers return nothing, so a document that ended inside one shows up only in
    // updateResult.
    return ok && static_cast<int32_t>(updateResult) >= 0;
}

bool DataStore::processConfigurationData(XmlTokenizer& tokenizer, Configuration& header,
                                         DefaultConfiguration& defaults, bool isDefaultConfig, Configuration const& current) {
    char const* const rootName = isDefaultConfig ? "DefaultConfig" : "SwConfig";
    XmlTokenizer const& tags = tokenizer;
    bool found = false;
    bool closed = false;            // the root's end tag was read: the document is whole
    bool rootDefaultsRead = false;  // the DefaultConfig root, once read, is not read again
    XmlToken root;
    for (;;) {
        // The tokenizer's own token: read before the next call, never kept.
        XmlToken const& token = *tokenizer.GetNextToken();
        if (token.IsInvalid()) {
            break;
        }
        if (!found) {
            // Only a tag that opens an element can be the root: a stray end tag of that
            // name in a page that is not a directory must not make it one.
            if (!OpensElement(token) || !Is(token, rootName)) {
                continue;
            }
            found = true;
            // A copy, because the tokenizer's own token is replaced by the next read, while the
            // root is needed again for its offset and for pushing it back.
            root = token;
            header.protocol = IntAttr(tags, "protocol", -1);
            header.ver = IntAttr(tags, "ver", -1);
            header.valid = IntAttr(tags, "valid", 0);
            header.minretry = IntAttr(tags, "minretry", 0);
            header.groupid = TextAttr(tags, "groupid");
        } else if (token.type == XmlToken::kEndElement && Is(token, rootName)) {
            closed = true;
            break;
        }

        if (Is(token, "DefaultConfig")) {
            // The root tag itself also gets here in the round that finds it. The offset tells it
            // from another element of the same name further inside.
            bool const isRoot = isDefaultConfig && token.offset == root.offset;
            if (isRoot && rootDefaultsRead) {
                continue;  // the pushed-back root: go on inside it
            }
            // All attributes are taken before GetFullToken, which moves the tokenizer past the
            // element.
            defaults.present = true;
            defaults.protocol = IntAttr(tags, "protocol", -1);
            defaults.ver = IntAttr(tags, "ver", -1);
            defaults.valid = IntAttr(tags, "valid", 0);
            defaults.minretry = IntAttr(tags, "minretry", 0);
            defaults.groupid = TextAttr(tags, "groupid");
            XmlToken const& full = *tokenizer.GetFullToken(token);
            if (full.IsEOF()) {
                break;
            }
            defaults.document = full.text;
            if (isRoot) {
                rootDefaultsRead = true;
                // GetFullToken has used up the whole root element, so it is pushed back for the
                // scan to find SERIALNUMBER and AutoUpdate inside it. A nested DefaultConfig is
                // not pushed back, which keeps its inner elements from overwriting the outer
                // header.
                tokenizer.SetNextToken(root);
            }
        } else if (Is(token, "SERIALNUMBER")) {
            header.serialnumber = TextAttr(tags, "id");
        } else if (Is(token, "NoUpdate")) {
            updateResult = QV_DS_S_NO_UPDATE;
            // Clearing this makes the function return false, so no sections are read, and also
            // passes by the truncation check below, since the scan stops before the root's end
            // tag. The caller finds the reason in updateResult.
            found = false;
            break;
        } else if (Is(token, "InvalidRequest")) {
            updateResult = QV_DS_E_INVALID_REQUEST;
            found = false;
            break;
        } else if (Is(token, "AutoUpdate")) {
            // An attribute that is missing or empty keeps the value in use now. Without an
            // AutoUpdate element, neither field is touched here.
            header.interval = IntAttr(tags, "interval", current.interval);
            header.url = ToText(TextAttr(tags, "url"), current.url);
        }
    }
    // A root written as an empty element is complete without an end tag and is let through. A
    // DefaultConfig that ran into the end of the text also arrives here, with the root still
    // unclosed.
    if (found && !closed && root.type != XmlToken::kEmptyElement) {
        // A document cut off before its root closes (a seed cut in half) would read as a
        // directory without the networks it lost.
        QV_TRACE(QV_DS_E_TRUNCATED, kDataStoreXmlModule, kTraceError, "DataStore: the directory document ends before </%s>",
                 rootName);
        updateResult = QV_DS_E_TRUNCATED;
        return false;
    }
    if (found) {
        // The scan has read to the end of the root; pushing it back lets the section reading start
        // again from the top of the document.
        tokenizer.SetNextToken(root);
    }
    return found;
}

void DataStore::addConfiguration(XmlToken const* current, XmlTokenizer& tokenizer, Data& target) {
    NetworkList list;
    int count = 0;
    while (!Is(*current, "Add")) {
        XmlToken const& token = *current;
        // Only an opened list becomes the context, since an empty one encloses no networks. The
        // context stays after the list's end tag, until the next list is opened.
        if (IsStart(token) && Is(token, "NetworkList")) {
            processNetworkListToken(tokenizer, list);
        } else if (OpensElement(token)) {
            if (Is(token, "Network")) {
                processNetworkToken(tokenizer, list, target);
                ++count;
            } else if (Is(token, "Profile")) {
                processProfileToken(token, tokenizer, target.profiles);
            } else if (Is(token, "Script")) {
                processScriptToken(token, tokenizer, target.scripts);
            } else if (Is(token, "Credential")) {
                processCredentialToken(token, tokenizer, target.credentials);
            }
        }
        // The record readers may have moved the tokenizer on, so the old token must not be used
        // after them; a fresh one is fetched here for the next round.
        current = tokenizer.GetNextToken();
        if (current->IsInvalid()) {
            // Records added before the cut stay in the target. The negative code makes processXml
            // return false, so the caller can tell that they are not a whole directory.
            updateResult = QV_DS_E_TRUNCATED;
            return;
        }
    }
    if (count > 0) {
        QV_TRACE(0, kDataStoreXmlModule, kTraceInformation, "DataStore::addConfiguration network count = %d", count);
    }
}

void DataStore::removeConfiguration(XmlToken const* current, XmlTokenizer& tokenizer, Data& target) {
    NetworkList list;
    while (!Is(*current, "Remove")) {
        XmlToken const& token = *current;
        if (OpensElement(token)) {
            if (Is(token, "NetworkList")) {
                processNetworkListToken(tokenizer, list);
                // The form of the tag decides: <NetworkList id="3"/> removes every network of list
                // 3, while an opened <NetworkList id="3"> removes nothing itself and only says
                // which list the Network elements inside it belong to.
                if (token.type == XmlToken::kEmptyElement) {
                    processRemoveNetworkListToken(list, target);
                }
            } else if (Is(token, "Network")) {
                processRemoveNetworkToken(tokenizer, list, target);
            } else if (Is(token, "Profile")) {
                processRemoveTokenById(tokenizer, target.profiles);
            } else if (Is(token, "Script")) {
                processRemoveTokenById(tokenizer, target.scripts);
            } else if (Is(token, "Credential")) {
                processRemoveCredentialToken(tokenizer, target.credentials);
            }
        }
        current = tokenizer.GetNextToken();
        if (current->IsInvalid()) {
            updateResult = QV_DS_E_TRUNCATED;
            return;
        }
    }
}

void DataStore::addFunctions(XmlToken const* current, XmlTokenizer& tokenizer, FunctionMap& functions) {
    while (!Is(*current, "Functions")) {
        XmlToken const& token = *current;
        // Names are compared whole, so "Function" does not match the closing </Functions> that
        // ends the loop. Opened and empty elements are both taken, because a function consists of
        // attributes alone.
        if (Is(token, "Function") && token.type != XmlToken::kEndElement) {
            processFunctionToken(tokenizer, functions);
        }
        current = tokenizer.GetNextToken();
        if (current->IsInvalid()) {
            updateResult = QV_DS_E_TRUNCATED;
            return;
        }
    }
}

}  // namespace QV
