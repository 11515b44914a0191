#pragma once

/** IDs of the tuner's parameters, as stored in the saved state. */
namespace ParameterIds
{
inline constexpr const char* a4 = "a4";
inline constexpr const char* gate = "gate";
inline constexpr const char* strict = "strict";
inline constexpr const char* sens = "sens";
inline constexpr const char* window = "window";
inline constexpr const char* drive = "drive";

inline constexpr int versionHint = 1;
} // namespace ParameterIds
