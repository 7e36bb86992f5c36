#pragma once
// The engine's version numbers, as servers and reports see them.

namespace QV {

// Full version (QvGetVersion, reports).
inline constexpr const char kEngineVersion[] = "5.6.409.0";
// Build version, the third component of the User-Agent comment.
inline constexpr const char kEngineBuildVersion[] = "5.6.409";

}  // namespace QV
