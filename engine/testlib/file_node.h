#pragma once
// In-memory files: the satellite cache keeps the files it fetched from the controller in a list
// of nodes, and the web server sends them. A node is shared: a reply being sent keeps its node
// alive while the cache replaces or drops it. A node's data grows with what is written (up to its
// capacity); the capacity is a ceiling, never an allocation size.
//
// Threads: a list belongs to its owner (the cache, under the cache lock). A node is written only
// before it is published in a list; afterwards it is read-only and safe to read from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Trevanta {

struct FileNode {
    std::string name;
    std::string data;        // bytes written so far
    uint32_t capacity = 0;   // the most bytes the node takes
    uint32_t user = 0;       // the owner's word, 0 at creation
    uint32_t lastWrite = 0;  // ms ticks of the last write
};

using FileNodeRef = std::shared_ptr<FileNode>;
using FileNodeList = std::vector<FileNodeRef>;

// Appends a new empty node of that capacity; returns it.
FileNodeRef FileNodeCreate(FileNodeList* list, std::string_view name, uint32_t capacity);
// The node whose name equals the last path component (the text after the last "/" that is
// followed by something other than the end or "?", cut at "?"), ignoring case; null when none.
FileNodeRef FileNodeFindFile(const FileNodeList& list, std::string_view path);
// Copies at most the free capacity, stamps the write time; returns the bytes taken.
uint32_t FileNodeWrite(FileNode* node, const char* data, uint32_t n);
void DeleteFileNode(FileNodeList* list, const FileNode* node);
void FileNodeDelete(FileNodeList* list);

}  // namespace Trevanta
