#pragma once
// Whole files as text for tests: reading one (a sample, a template, what the engine wrote),
// writing one, and filling a template's placeholders.

#include <string>

namespace QVTest {

// The bytes of `path`; empty when it cannot be read.
std::string ReadFile(std::string const& path);

// Replaces `path` with `text` (binary, truncated first).
void WriteFile(std::string const& path, std::string const& text);

// `text` with every `from` replaced by `to`, left to right; a `to` holding `from` is not
// replaced again.
std::string ReplaceAll(std::string text, std::string const& from, std::string const& to);

}  // namespace QVTest
