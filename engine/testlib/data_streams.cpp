/*
 * Provides fixed-size output buffers, readers over a caller's bytes and a text buffer, with
 * numbers in big-endian order. Output goes through Put, which drops a value that does not fit and
 * sets a flag, so a caller can write a whole message and ask DSoverflowed once at the end. A read
 * that finds too few bytes moves to the end of the input, so later reads of one byte or more fail
 * too. Nothing here locks, so threads sharing a stream must arrange that themselves.
 */
#include "testlib/data_streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "testlib/audit_log.h"

namespace Trevanta {

namespace {

void Put(DataOutputStream* stream, const void* bytes, uint32_t n) {
    if (!stream || !stream->buffer) return;
    // Written as a subtraction because count never exceeds capacity, whereas count + n could wrap.
    if (n > stream->capacity - stream->count) {
        // The value is dropped whole, but a smaller one may still fit later: with 2 bytes left, a
        // 4-byte write is lost and a following single byte is stored. Only the flag tells that the
        // content is incomplete.
        stream->overflow = true;
        return;
    }
    memcpy(stream->buffer + stream->count, bytes, n);
    stream->count += n;
}

void PutBig(DataOutputStream* stream, uint64_t value, int n) {
    uint8_t bytes[8];
    // Highest byte first: 0x0102 with n = 2 gives 01, then 02. The local array limits n to 8.
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    Put(stream, bytes, static_cast<uint32_t>(n));
}

// Reads n big-endian bytes; what is there is consumed even when it is not enough.
int GetBig(DataInputStream* stream, uint64_t* value, uint32_t n) {
    if (!stream) return 0;
    uint32_t left = stream->length - stream->position;
    if (left < n) {
        stream->position = stream->length;
        return 0;
    }
    uint64_t v = 0;
    // Each step moves the earlier bytes up: 01 02 becomes 0x0102, which is 258.
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | stream->bytes[stream->position + i];
    stream->position += n;
    *value = v;
    return 1;
}

}  // namespace

// The old fields are overwritten without freeing their buffer, so a stream in use must go through
// FreeDataOutputStream first. A capacity of 0 means 1024 bytes.
uint8_t* InitDataOutputStream(DataOutputStream* stream, int capacity) {
    if (!stream || capacity < 0) return nullptr;
    if (capacity == 0) capacity = 1024;
    *stream = DataOutputStream{};
    stream->buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity)));
    if (stream->buffer) stream->capacity = static_cast<uint32_t>(capacity);
    return stream->buffer;
}

DataOutputStream* NewDataOutputStream(int capacity) {
    auto* stream = new (std::nothrow) DataOutputStream;
    if (!stream || !InitDataOutputStream(stream, capacity)) {
        // Serves both failures: deleting null does nothing, and a failed init leaves no buffer
        // behind.
        delete stream;
        AuditLog("Error creating DataOutputStream\n");
        return nullptr;
    }
    return stream;
}

void FreeDataOutputStream(DataOutputStream* stream) {
    if (!stream) return;
    // The buffer came from malloc, hence free. The reset below makes a second call harmless.
    free(stream->buffer);
    *stream = DataOutputStream{};
}

// `heap` must be true only for a stream made with new, as NewDataOutputStream does; a local or
// embedded one passes false and loses just its buffer.
void DeleteDataOutputStream(DataOutputStream* stream, bool heap) {
    FreeDataOutputStream(stream);
    if (heap) delete stream;
}

void DSwriteByte(DataOutputStream* stream, uint8_t value) { Put(stream, &value, 1); }
void DSwriteUnsigned(DataOutputStream* stream, uint32_t value) { PutBig(stream, value, 4); }
void DSwriteInt(DataOutputStream* stream, int32_t value) { PutBig(stream, static_cast<uint32_t>(value), 4); }
// The low half goes first, each half big-endian: 0x0102030405060708 is written as 05 06 07 08 01
// 02 03 04. DSreadJAVALong expects this order. A single Put keeps an overflow from leaving half a
// value.
void DSwriteLong(DataOutputStream* stream, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(v >> (32 + 8 * (3 - i)));
    Put(stream, bytes, 8);
}
void DSwriteUShort(DataOutputStream* stream, uint16_t value) { PutBig(stream, value, 2); }
void DSwriteShort(DataOutputStream* stream, int16_t value) { PutBig(stream, static_cast<uint16_t>(value), 2); }
void DSwriteData(DataOutputStream* stream, const void* bytes, int n) {
    if (n > 0 && bytes) Put(stream, bytes, static_cast<uint32_t>(n));
}
// Writes neither length nor terminator; DSreadString needs a two-byte length, which the caller
// must write first.
void DSwriteString(DataOutputStream* stream, const char* text) {
    if (text) Put(stream, text, static_cast<uint32_t>(strlen(text)));
}
// A null stream counts as overflowed, so this one check also catches a failed NewDataOutputStream.
bool DSoverflowed(const DataOutputStream* stream) { return !stream || stream->overflow; }

void InitDataInputStream(DataInputStream* stream, const void* bytes, int length) {
    if (!stream) return;
    // The bytes are not copied, so they must outlive the stream.
    stream->bytes = static_cast<const uint8_t*>(bytes);
    stream->position = 0;
    stream->length = bytes && length > 0 ? static_cast<uint32_t>(length) : 0;
}

int DSreadByte(DataInputStream* stream, uint8_t* out) {
    uint64_t v = 0;
    if (!GetBig(stream, &v, 1)) return 0;
    if (out) *out = static_cast<uint8_t>(v);
    return 1;
}
int ReadDataInputStreamByte(DataInputStream* stream, uint8_t* out) { return DSreadByte(stream, out); }

int DSreadUnsigned(DataInputStream* stream, uint32_t* out) {
    uint64_t v = 0;
    if (!GetBig(stream, &v, 4)) return 0;
    if (out) *out = static_cast<uint32_t>(v);
    return 1;
}

int DSreadInt(DataInputStream* stream, int32_t* out) {
    uint32_t v = 0;
    if (!DSreadUnsigned(stream, &v)) return 0;
    if (out) *out = static_cast<int32_t>(v);
    return 1;
}

int DSreadJAVALong(DataInputStream* stream, int64_t* out) {
    uint32_t low = 0;
    uint32_t high = 0;
    // If the high half is missing, the low half is already consumed but `out` stays untouched.
    if (!DSreadUnsigned(stream, &low) || !DSreadUnsigned(stream, &high)) return 0;
    if (out) *out = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    return 1;
}

int DSreadUShort(DataInputStream* stream, uint16_t* out) {
    uint64_t v = 0;
    if (!GetBig(stream, &v, 2)) return 0;
    if (out) *out = static_cast<uint16_t>(v);
    return 1;
}

int DSreadShort(DataInputStream* stream, int16_t* out) {
    uint16_t v = 0;
    if (!DSreadUShort(stream, &v)) return 0;
    if (out) *out = static_cast<int16_t>(v);
    return 1;
}

// Unlike the number reads, a short read still delivers what is there: asking for 5 bytes with 3
// left copies 3 and returns 0.
int ReadDataInputStreamObject(DataInputStream* stream, void* buffer, int n) {
    if (!stream || n < 0) return 0;
    uint32_t want = static_cast<uint32_t>(n);
    uint32_t left = stream->length - stream->position;
    uint32_t take = want < left ? want : left;
    if (buffer && take) memcpy(buffer, stream->bytes + stream->position, take);
    stream->position += take;
    return take == want ? 1 : 0;
}

namespace {
// Reads `length` announced bytes: at most `keep` go to `buffer`, the rest is consumed. 0 when
// the bytes are not all there (the stream is then at its end).
int ReadCounted(DataInputStream* stream, uint32_t length, void* buffer, uint32_t keep) {
    uint32_t left = stream->length - stream->position;
    if (keep > length) keep = length;
    if (keep > left) keep = left;
    if (buffer && keep) memcpy(buffer, stream->bytes + stream->position, keep);
    if (left < length) {
        stream->position = stream->length;
        return 0;
    }
    stream->position += length;
    return 1;
}
}  // namespace

int DSreadString(DataInputStream* stream, char* buffer, int size) {
    // Leaves an empty string for the caller when even the length cannot be read.
    if (buffer && size > 0) buffer[0] = 0;
    uint16_t length = 0;
    if (!DSreadUShort(stream, &length)) return 0;
    // One byte is reserved for the terminator: size 8 and length 20 keep 7 characters, consume 20
    // and still return 1.
    uint32_t keep = size > 1 ? static_cast<uint32_t>(size - 1) : 0;
    // ReadCounted moves the position, so the old one is needed to work out how many bytes were
    // really there.
    uint32_t before = stream->position;
    int result = ReadCounted(stream, length, buffer, keep);
    if (buffer && size > 0) {
        // Repeats ReadCounted's limits so that the zero lands right after the copied text, even
        // when the input was short.
        uint32_t kept = std::min({keep, static_cast<uint32_t>(length), stream->length - before});
        buffer[kept] = 0;
    }
    return result;
}

// The length prefix has four bytes here, not two, and no terminator is added. An object larger
// than the buffer is cut, yet the result is 1.
int DSreadObject(DataInputStream* stream, void* buffer, int size) {
    uint32_t length = 0;
    if (!DSreadUnsigned(stream, &length)) return 0;
    return ReadCounted(stream, length, buffer, size > 0 ? static_cast<uint32_t>(size) : 0);
}

DataStream* NewDataStream(int size) {
    if (size < 0) return nullptr;
    uint32_t capacity = size == 0 ? 516 : static_cast<uint32_t>(size) + 4;
    // Header and text share one block, so a single free releases both.
    auto* stream = static_cast<DataStream*>(malloc(sizeof(DataStream) + capacity));
    if (!stream) return nullptr;
    stream->data = reinterpret_cast<char*>(stream + 1);
    stream->used = 0;
    stream->spare = 0;
    stream->capacity = capacity;
    stream->data[0] = 0;
    return stream;
}

int WriteDataStream(DataStream* stream, const void* bytes, int n) {
    if (!stream || !bytes || n <= 0) return 0;
    uint32_t room = stream->capacity - stream->used;
    // Stops one byte short of the end to leave room for the terminator: with 10 bytes free, a
    // request for 10 stores 9. The caller learns of the cut only from the returned count.
    uint32_t take = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : (room > 0 ? room - 1 : 0);
    memcpy(stream->data + stream->used, bytes, take);
    stream->used += take;
    return static_cast<int>(take);
}

int DataStreamWriteChar(DataStream* stream, int c) {
    // Needs two free bytes, one for the character and one for the terminator.
    if (!stream || stream->capacity - stream->used < 2) return 0;
    stream->data[stream->used++] = static_cast<char>(c);
    return 1;
}

// The zero is not counted in `used`, so a later write replaces it and the text goes on. The write
// functions do not terminate, so this must be called before `data` is read as a string.
void TerminateDataStream(DataStream* stream) {
    if (!stream) return;
    uint32_t at = stream->used < stream->capacity ? stream->used : stream->capacity - 1;
    stream->data[at] = 0;
}

void ResetDataStream(DataStream* stream) {
    // The old text stays in the buffer until it is overwritten or terminated again.
    if (stream) stream->used = 0;
}

// Takes the address of the pointer so that it can be cleared; a second call then frees null, which
// does nothing.
void DeleteDataStream(DataStream** holder) {
    if (!holder) return;
    free(*holder);
    *holder = nullptr;
}

}  // namespace Trevanta
