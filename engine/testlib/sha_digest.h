#pragma once
// The agent's password form: 40 upper-case hex digits of a SHA-1 digest. Reentrant.

namespace Trevanta {

// Writes into `out` (41 bytes) the digest text of `text` without its leading and trailing
// white space: empty for an empty text; the text itself when it is already 40 hex digits (a
// digest made before); otherwise the SHA-1 of the trimmed bytes as 40 upper-case hex digits.
void ComputeSha(char* out, const char* text);
// The same for a password someone typed: always hashed, so typing a stored digest is no key.
void ComputeTypedSha(char* out, const char* text);

}  // namespace Trevanta
