#pragma once
// The order the Plug-ins dialog lists plug-ins in: by name as a user reads
// it, letter case first ignored, and between names that differ only in
// case the upper-case one first, so "alpha" comes before "Mid" and "Beta"
// just before "beta".

#include <string>
#include <string_view>
#include <vector>

bool PluginNameLess(std::u16string_view left, std::u16string_view right);

// The indices of `names` in that order; equal names keep their order.
std::vector<int> PluginNameOrder(const std::vector<std::u16string>& names);
