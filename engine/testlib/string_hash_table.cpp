/*
 * Keeps string pairs in chained buckets, each node owning copies of its key and value. AddHashNode
 * asks HashFind first, so a key has at most one node, and a new node goes to the front of its
 * chain. Adding, finding and deleting check the magic word first and treat a null or unrecognised
 * table as no table.
 */
#include "testlib/string_hash_table.h"

#include <cstdint>
#include <string>

namespace Trevanta {

struct HashNode {
    std::string value;
    std::string key;
    HashNode* next = nullptr;
};

struct HashTable {
    uint32_t magic = 0x5204AF7E;
    HashNode* buckets[16] = {};
};

namespace {
constexpr uint32_t kMagic = 0x5204AF7E;
// 'A' (0x41) and 'Q' (0x51) share bucket 1; an empty key reads its terminator and lands in bucket
// 0.
int BucketOf(const char* key) { return static_cast<unsigned char>(key[0]) & 0xF; }
}  // namespace

HashTable* NewHashTable() { return new (std::nothrow) HashTable; }

HashNode* HashFind(HashTable* table, const char* key) {
    if (!table || table->magic != kMagic || !key) return nullptr;
    for (HashNode* n = table->buckets[BucketOf(key)]; n; n = n->next) {
        if (n->key == key) return n;
    }
    return nullptr;
}

bool AddHashNode(HashTable* table, const char* key, const char* value) {
    if (!table || table->magic != kMagic || !key) return false;
    if (HashNode* existing = HashFind(table, key)) {
        existing->value = value ? value : "";
        return true;
    }
    auto* node = new (std::nothrow) HashNode;
    if (!node) return false;
    node->key = key;
    node->value = value ? value : "";
    int bucket = BucketOf(key);
    node->next = table->buckets[bucket];
    table->buckets[bucket] = node;
    return true;
}

const char* HashGetValueForKey(HashTable* table, const char* key) {
    HashNode* node = HashFind(table, key);
    return node ? node->value.c_str() : nullptr;
}

void DeleteHashTable(HashTable* table) {
    if (!table || table->magic != kMagic) return;
    table->magic = 0;
    for (HashNode*& head : table->buckets) {
        while (head) {
            HashNode* next = head->next;
            delete head;
            head = next;
        }
    }
    delete table;
}

}  // namespace Trevanta
