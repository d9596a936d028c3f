#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "agent/RecordCache.h"

namespace {

struct Named {
    std::string reference;
    std::string_view GetReferenceView() const { return reference; }
};

// A kept list must be found changed whenever it differs from the objects, also when only one
// name in the middle changed (a spare taking a failed member's place keeps the list's size).
TEST(RefreshReferences, FindsEveryDifferenceAndLeavesTheListEqualToTheObjects) {
    const Named a{"Cls\\mgr\\a"}, b{"Cls\\mgr\\b"}, c{"Cls\\mgr\\c"};
    const struct {
        const char* what;
        std::vector<std::string> kept;
        std::vector<const Named*> objects;
        bool changed;
    } cases[] = {
        {"the same names", {a.reference, b.reference}, {&a, &b}, false},
        {"one name in the middle", {a.reference, c.reference, b.reference}, {&a, &b, &b}, true},
        {"the same names in another order", {b.reference, a.reference}, {&a, &b}, true},
        {"one name more", {a.reference}, {&a, &b}, true},
        {"one name less", {a.reference, b.reference}, {&a}, true},
        {"none left", {a.reference}, {}, true},
        {"none before", {}, {&c}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> kept = row.kept;
        EXPECT_EQ(RefreshReferences(kept, row.objects), row.changed);
        std::vector<std::string> expected;
        for (const Named* object : row.objects) {
            expected.push_back(object->reference);
        }
        EXPECT_EQ(kept, expected);
        EXPECT_FALSE(RefreshReferences(kept, row.objects)) << "a second refresh found a change";
    }
}

}  // namespace
