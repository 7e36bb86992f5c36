#pragma once
// Hex, URL and Base64 coding with the library's own rules (which escapes, what a decoder skips
// or drops). Reentrant.

#include <cstdint>
#include <string>

namespace Trevanta {

// Upper-case hex digit of the low four bits.
char HexToChar(int nibble);
char HexAsc(int nibble);
// Two upper-case digits and a terminator into `out` (3 bytes).
void HexCharToString(char* out, uint8_t byte);
// 2n digits and a terminator into `out` (2n + 1 bytes).
void HexCharsToString(char* out, const uint8_t* bytes, int n);
// Value of one hex digit; 0 for anything else.
int AscHex(int c);
// Value of two hex digits.
int atox2(const char* text);
// Hexadecimal number (at most eight digits are read).
uint32_t atox(const char* text);

// Writes `byte` as is, or as "%XX" when it is one of *'();:@&=+$,/?%#[]! or 32 or less as a
// signed byte (so 0x80-0xFF too). Returns 1 or 3; `out` needs 3 bytes, no terminator written.
int URLEncode(char* out, uint8_t byte);
std::string URLEncodeString(const char* text);
// Length of the encoded text.
int URLEncodeStringLength(const char* text);
// Appends the encoded `text` at `*index` of `buffer` (of `size` bytes), whole escapes only,
// and terminates; returns the bytes written.
int URLEncodeStringAtIndex(char* buffer, int size, int* index, const char* text);
// Decodes form encoding in place: each "%" with two hex digits becomes its byte (any byte; a
// decoded NUL ends the text), each "+" a blank; a "%" without two hex digits stays as it is.
void URLDecodeString(char* text);

// 4 * floor((n + 2) / 3) + 1.
int Base64EncodeLenMax(int n);
// floor(3n / 4) + 1.
int Base64DecodeLenMax(int n);
// RFC 4648 with "=" padding; refuses (returns 0, writes nothing) unless 4 * ceil(n / 3) + 1 <=
// outSize - 1. Returns the length written (terminated).
int Base64Encode(char* out, int outSize, const uint8_t* in, int n);
// Skips characters outside the alphabet; writes at most outSize - 1 bytes and a terminator.
// Returns the bytes written, or 0 when output had to be dropped.
int DecodeBase64(const char* in, uint8_t* out, int outSize);

}  // namespace Trevanta
