// The order of plug-in names in the Plug-ins dialog: as a user reads them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/PluginOrder.h"

namespace {

TEST(PluginOrderTest, LetterCaseCountsOnlyBetweenOtherwiseEqualNames) {
    struct Case {
        std::vector<std::u16string> names;
        std::vector<int> order;
    };
    const Case cases[] = {
        {{u"Mid", u"Zeta", u"alpha"}, {2, 0, 1}},
        {{u"beta", u"BETA", u"Beta"}, {1, 2, 0}},
        {{u"ab", u"Aa"}, {1, 0}},
        {{u"Élan", u"eagle", u"émail"}, {1, 0, 2}},
        {{u"same", u"same"}, {0, 1}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PluginNameOrder(c.names), c.order);
    }
}

}  // namespace
