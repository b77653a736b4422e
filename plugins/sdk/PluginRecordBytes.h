#pragma once
// The three records of TelvantaPlugin.h as the bytes that cross between
// Telvanta and a plug-in library: each of its full size, so a reader never
// depends on how a compiler lays the structures out. The sizes are the ones
// the contract's layout checks fix.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kPluginInfoSize = 1012;
inline constexpr std::size_t kPluginRequestSize = 16;
inline constexpr std::size_t kPluginResultSize = 10932;

using PluginInfoBytes = std::array<uint8_t, kPluginInfoSize>;
using PluginRequestBytes = std::array<uint8_t, kPluginRequestSize>;
using PluginResultBytes = std::array<uint8_t, kPluginResultSize>;
