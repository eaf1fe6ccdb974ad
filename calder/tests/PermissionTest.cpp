// Access rights of the four groups, and the error records' one JSON form.
#include <gtest/gtest.h>

#include "ErrorStruct.h"
#include "LogCapture.h"
#include "Permission.h"

TEST(Permission, ChecksGroupsAndMethodsAsBits) {
    LogCapture log;
    // A default-constructed Permission grants nothing to any group.
    EXPECT_FALSE(Permission().hasPermissions(15, 15));

    // With three numbers the first one serves groups 1 and 2 together, as the first two cases
    // below show; the others are for groups 4 and 8.
    const Permission rootAdmin(3, 0, 0);
    struct Case {
        std::uint16_t groups, methods;
        bool allowed;
    };
    // One matching group is enough: 6 is 2 and 4, and although group 4 has no rights, group 2
    // allows method 1. No group bit or no method bit at all means refusal, even when the other
    // side is 15.
    for (const Case& c : {Case{2, 1, true}, Case{1, 2, true}, Case{4, 1, false}, Case{1, 4, false}, Case{0, 1, false},
                          Case{15, 0, false}, Case{6, 1, true}}) {
        EXPECT_EQ(rootAdmin.checkPermissions(c.groups, c.methods), c.allowed) << c.groups << "/" << c.methods;
    }
    // Four refusals, one line: the rest are counted into the next line of the stretch.
    EXPECT_EQ(log.count("info Invalid EPermissionGroup given!"), 1);
    // With four numbers the last one belongs to group 8. It is 0 here, so the 5 of the other
    // groups, which contains bit 4, does not help.
    EXPECT_FALSE(Permission(5, 5, 5, 0).checkPermissions(8, 4));
    EXPECT_TRUE(Permission(3, 3, 1, 1).checkPermissions(8, 1));
    EXPECT_FALSE(Permission(3, 3, 1, 1).checkPermissions(8, 2));
}

TEST(Permission, GroupNamesAreExact) {
    LogCapture log;
    EXPECT_EQ(Permission::getUserFromString("root"), Permission::epgRoot);
    EXPECT_EQ(Permission::getUserFromString("admin"), Permission::epgAdmin);
    EXPECT_EQ(Permission::getUserFromString("user"), Permission::epgUser);
    EXPECT_EQ(Permission::getUserFromString("guest"), Permission::epgGuest);
    // Names are compared with case. An unknown name gives a value of its own instead of the lowest
    // real group.
    EXPECT_EQ(Permission::getUserFromString("Admin"), Permission::epgUnknown);
    EXPECT_EQ(Permission::getUserFromString(""), Permission::epgUnknown);
    EXPECT_EQ(log.count("warning Unable to convert user Admin into group, falling back to Permission::epgUnknown"), 1);
    // Even when every group holds every right, the unknown group gets none, so a misspelt name
    // cannot open access.
    EXPECT_FALSE(Permission(15, 15, 15, 15).checkPermissions(Permission::getUserFromString("Admin"), 15));
}

TEST(Permission, ForceMergeAndRemove) {
    LogCapture log;
    Permission p(1, 1, 1, 1);
    // 6 addresses groups 2 and 4 in one call. Their old value 1 is replaced by 2; merging the bits
    // would have given 3.
    p.forceSinglePermission(6, 2);
    EXPECT_EQ(p.getGroupPermissions(1), 1);
    EXPECT_EQ(p.getGroupPermissions(2), 2);
    EXPECT_EQ(p.getGroupPermissions(4), 2);
    EXPECT_EQ(p.getGroupPermissions(8), 1);
    EXPECT_EQ(p.getGroupPermissions(3), 1);   // lowest bit answers
    // 12 is groups 4 and 8. The lower bit, 4, answers with 2, and the 1 of group 8 is not mixed
    // in.
    EXPECT_EQ(p.getGroupPermissions(12), 2);
    p.forceSinglePermission(1, 0);
    EXPECT_FALSE(p.hasPermissions(1, 15));
    // Values without a known group bit give 0 and an error line with the number, not an exception.
    EXPECT_EQ(p.getGroupPermissions(16), 0);
    EXPECT_EQ(p.getGroupPermissions(0), 0);
    EXPECT_EQ(log.count("error Invalid EPermissionGroup given 16"), 1);
    EXPECT_EQ(log.count("error Invalid EPermissionGroup given 0"), 1);

    Permission merged;
    merged.addPermission(std::make_shared<Permission>(15, 15, 15, 15));
    // Merging leaves group 1 out: it keeps its 0 although the added record grants it 15. The other
    // three take over the added bits.
    EXPECT_EQ(merged.getGroupPermissions(1), 0);
    for (std::uint16_t g : {2, 4, 8}) {
        EXPECT_EQ(merged.getGroupPermissions(g), 15);
    }
    auto same = std::make_shared<Permission>(7, 3, 1, 8);
    // The same four numbers as the record to be removed, so taking away its bits leaves nothing in
    // any group.
    Permission removed(7, 3, 1, 8);
    removed.removePermission(same);
    EXPECT_FALSE(removed.hasPermissions(15, 15));
}

TEST(ErrorRecords, RenderAsOneCompactArray) {
    ErrorStructVector errors;
    EXPECT_EQ(errors.getErrorList(), "[]");
    errors.push_back({calder_errors::eBadRequest, "Cannot satisfy the request", "Invalid URL requested"});
    const std::string one = errors.getErrorList();
    EXPECT_EQ(one, R"([{"message":"Cannot satisfy the request","details":"Invalid URL requested","code":"400"}])");
    EXPECT_EQ(one.size(), 89u);
    // The explicit length keeps the zero byte in the message; a plain literal would end before it.
    // The rendered message stops at that byte, giving "a", while the quote in the details is
    // escaped.
    errors.push_back({calder_errors::eNotFound, std::string("a\0b", 3), "q\"x"});
    // The expected text drops the closing bracket of the first array and appends the second
    // record, so the first must be rendered unchanged. Codes are written as strings, "404" and not
    // 404.
    EXPECT_EQ(errors.getErrorList(),
              one.substr(0, one.size() - 1) + R"(,{"message":"a","details":"q\"x","code":"404"}])");
}
