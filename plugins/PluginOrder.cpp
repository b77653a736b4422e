#include "plugins/PluginOrder.h"

#include <algorithm>
#include <numeric>

#include "commands/CaseFold.h"

bool PluginNameLess(std::u16string_view left, std::u16string_view right) {
    const std::u16string foldedLeft = ToUpperText(left);
    const std::u16string foldedRight = ToUpperText(right);
    if (foldedLeft != foldedRight) return foldedLeft < foldedRight;
    // The same letters: upper case, the smaller unit, first.
    return left < right;
}

std::vector<int> PluginNameOrder(const std::vector<std::u16string>& names) {
    std::vector<int> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&names](int a, int b) {
        return PluginNameLess(names[static_cast<std::size_t>(a)], names[static_cast<std::size_t>(b)]);
    });
    return order;
}
