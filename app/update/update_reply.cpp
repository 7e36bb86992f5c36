/*
 * Parses a bounded XML reply into a tree, walks it for "url" elements and returns the trimmed
 * text, with a flag telling a malformed reply from one that merely has no address.
 */
#include "update_reply.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace SkyletApp {
namespace {

// Visits siblings in document order and descends into each element, so a later match overwrites an
// earlier one. With "<url>a</url><url/>" the result stays "a", since empty content is skipped.
void FindUrl(xmlNode* node, std::string& url) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>("url")) == 0) {
            xmlChar* text = xmlNodeGetContent(n);
            if (text && *text) url = reinterpret_cast<const char*>(text);
            xmlFree(text);
        }
        FindUrl(n->children, url);
    }
}

std::string Trim(const std::string& s) {
    size_t const b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t const e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

UpdateReply ParseUpdateReply(const std::string& body) {
    UpdateReply reply;
    if (body.empty() || body.size() > kMaxUpdateReplyBytes) return reply;
    // The size check above keeps the cast to int lossless.
    xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "reply.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return reply;
    reply.wellFormed = true;
    std::string url;
    FindUrl(xmlDocGetRootElement(doc), url);
    // `url` is already a copy of the node's text, so the tree can be freed afterwards.
    reply.url = Trim(url);
    xmlFreeDoc(doc);
    return reply;
}

}  // namespace SkyletApp
