/*
 * Creates, finds, fills and drops shared in-memory files, where dropping a node from a list frees
 * it only once no other holder is left.
 */
#include "testlib/file_node.h"

#include <strings.h>

#include <algorithm>

#include "testlib/run_clock.h"

namespace Trevanta {

FileNodeRef FileNodeCreate(FileNodeList* list, std::string_view name, uint32_t capacity) {
    auto node = std::make_shared<FileNode>();
    node->name = std::string(name);
    node->capacity = capacity;
    list->push_back(node);
    return node;
}

FileNodeRef FileNodeFindFile(const FileNodeList& list, std::string_view path) {
    std::string_view component = path;
    for (size_t i = 0; i < path.size(); ++i) {
        // A slash at the end or before "?" starts no component, so /files/app/?v=2 keeps app/?v=2,
        // which the next steps reduce to app.
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] != '?') component = path.substr(i + 1);
    }
    component = component.substr(0, component.find('?'));
    while (!component.empty() && component.back() == '/') component.remove_suffix(1);
    if (component.empty()) return nullptr;
    for (auto const& node : list) {
        if (node->name.size() == component.size() &&
            strncasecmp(node->name.data(), component.data(), component.size()) == 0) {
            return node;
        }
    }
    return nullptr;
}

uint32_t FileNodeWrite(FileNode* node, const char* data, uint32_t n) {
    // The test keeps the unsigned difference from wrapping. With capacity 10 and 8 bytes held, a
    // write of 5 takes 2; a full node takes 0, but its write time still moves.
    size_t const room = node->capacity > node->data.size() ? node->capacity - node->data.size() : 0;
    auto const taken = static_cast<uint32_t>(std::min<size_t>(room, n));
    node->data.append(data, taken);
    node->lastWrite = GetMsTicks();
    return taken;
}

void DeleteFileNode(FileNodeList* list, const FileNode* node) {
    list->erase(std::remove_if(list->begin(), list->end(), [node](const FileNodeRef& n) { return n.get() == node; }),
                list->end());
}

void FileNodeDelete(FileNodeList* list) { list->clear(); }

}  // namespace Trevanta
