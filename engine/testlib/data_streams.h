#pragma once
// Big-endian message builders and readers of the tests' binary control messages, and a text
// accumulator. A stream is used by one thread at a time.

#include <cstdint>

namespace Trevanta {

struct DataOutputStream {
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    bool overflow = false;  // a write did not fit: the message is cut and must not be sent
};

// Makes the stream's buffer (capacity 1024 when 0 is asked); returns it, or null.
uint8_t* InitDataOutputStream(DataOutputStream* stream, int capacity);
DataOutputStream* NewDataOutputStream(int capacity);
// Frees a stream made by NewDataOutputStream, or the buffer of one initialised in place
// (pass `heap` false).
void DeleteDataOutputStream(DataOutputStream* stream, bool heap = true);
void FreeDataOutputStream(DataOutputStream* stream);
// Writers never grow the buffer: a value that does not fit whole is not written, and the
// overflow flag is raised.
void DSwriteByte(DataOutputStream* stream, uint8_t value);
void DSwriteUnsigned(DataOutputStream* stream, uint32_t value);
void DSwriteInt(DataOutputStream* stream, int32_t value);
// Two 4-byte words, the low word first.
void DSwriteLong(DataOutputStream* stream, int64_t value);
void DSwriteUShort(DataOutputStream* stream, uint16_t value);
void DSwriteShort(DataOutputStream* stream, int16_t value);
void DSwriteData(DataOutputStream* stream, const void* bytes, int n);
// The characters only: no length, no terminator.
void DSwriteString(DataOutputStream* stream, const char* text);
bool DSoverflowed(const DataOutputStream* stream);

struct DataInputStream {
    const uint8_t* bytes = nullptr;  // not owned
    uint32_t position = 0;
    uint32_t length = 0;
};

void InitDataInputStream(DataInputStream* stream, const void* bytes, int length);
// Readers return 1 when the whole value was read, 0 when the stream ran out (what was read
// stays consumed).
int DSreadByte(DataInputStream* stream, uint8_t* out);
int ReadDataInputStreamByte(DataInputStream* stream, uint8_t* out);
int DSreadInt(DataInputStream* stream, int32_t* out);
int DSreadUnsigned(DataInputStream* stream, uint32_t* out);
// Two 4-byte words: the first is the low half.
int DSreadJAVALong(DataInputStream* stream, int64_t* out);
int DSreadShort(DataInputStream* stream, int16_t* out);
int DSreadUShort(DataInputStream* stream, uint16_t* out);
int ReadDataInputStreamObject(DataInputStream* stream, void* buffer, int n);
// A 2-byte length and that many bytes: the first size - 1 are kept and terminated, the rest
// consumed. 0 when the length or the bytes are missing.
int DSreadString(DataInputStream* stream, char* buffer, int size);
// A 4-byte length and that many bytes: the first `size` are kept (not terminated). 0 when
// the length or the bytes are missing.
int DSreadObject(DataInputStream* stream, void* buffer, int size);

// Text accumulator: header and data in one allocation; capacity = size + 4 (516 for 0).
struct DataStream {
    char* data;
    uint32_t used;
    uint32_t spare;
    uint32_t capacity;
};

DataStream* NewDataStream(int size);
// Copies n bytes when n is less than the room left, else room - 1; returns the count copied.
int WriteDataStream(DataStream* stream, const void* bytes, int n);
// Appends when at least 2 bytes of room are left; 1 or 0.
int DataStreamWriteChar(DataStream* stream, int c);
void TerminateDataStream(DataStream* stream);
void ResetDataStream(DataStream* stream);
// Frees the holder's stream and clears the holder's pointer.
void DeleteDataStream(DataStream** holder);

}  // namespace Trevanta
