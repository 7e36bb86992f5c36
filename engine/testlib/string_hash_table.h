#pragma once
// A small owned string-to-string table: 16 buckets chosen by the low four bits of the key's
// first byte. No lock: the owner serialises.

namespace Trevanta {

struct HashNode;
struct HashTable;

HashTable* NewHashTable();
// Stores a copy of key and value; an existing key gets the new value. False when out of memory.
bool AddHashNode(HashTable* table, const char* key, const char* value);
HashNode* HashFind(HashTable* table, const char* key);
// The value of `key`, null when absent. Valid until the key is replaced or the table deleted.
const char* HashGetValueForKey(HashTable* table, const char* key);
// Frees a table made by NewHashTable; a record whose magic word is wrong is left alone.
void DeleteHashTable(HashTable* table);

}  // namespace Trevanta
