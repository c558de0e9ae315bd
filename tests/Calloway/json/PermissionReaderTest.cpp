#include "RequestParams.h"

#include "Calloway/rest/JsonParseHelpers.h"

#include "support/QtPrintTo.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using Korrin::Permission;
using Level = Korrin::AccessControlList::PermissionWithDepth;

Calloway::ResourcePermissions parse(const QString& body)
{
    return Calloway::parseResoursePermissions(bodyParams(body)).get();
}

TEST(PermissionReaderTest, AcceptedBodies)
{
    struct Accepted {
        const char* body;
        Calloway::ResourcePermissions expected;
    };
    auto record = [](auto fill) {
        Calloway::ResourcePermissions r;
        fill(r);
        return r;
    };
    const Accepted cases[] = {
        {R"({})", {}},
        {R"({"other": [1, 2]})", {}},
        {R"({"link_permission": "removed"})", record([](auto& r) { r.linkPermission = Permission::Nobody; })},
        {R"({"link_permission": "edit"})", record([](auto& r) { r.linkPermission = Permission::Edit; })},
        {R"({"editors_can_share": "false"})", record([](auto& r) { r.editorsCanShare = false; })},
        {R"({"editors_can_share": 1})", record([](auto& r) { r.editorsCanShare = true; })},
        {R"({"editors_can_share": false})", record([](auto& r) { r.editorsCanShare = false; })},
        {R"({"users": [{"id": 5, "permission": "edit"}, {"id": 5, "permission": "view"}]})",
         record([](auto& r) { r.users = {{5, Level(Permission::View)}}; })},
        {R"({"users": [{"id": "7", "permission": "owner", "note": "x"}]})",
         record([](auto& r) { r.users = {{7, Level(Permission::Owner)}}; })},
        {R"({"users": [{"id": 3, "permission": "none"}, {"id": 4, "permission": "removed"},
                       {"id": 4, "permission": "removed"}],
            "groups": [{"id": 1, "permission": "view"}, {"id": 2, "permission": "removed"}]})",
         record([](auto& r) {
             r.users = {{3, Level(Permission::None)}};
             r.removedUsers = {4};
             r.groups = {{1, Level(Permission::View)}};
             r.removedGroups = {2};
         })},
        {R"({"groups": []})", {}},
    };
    for (const Accepted& c : cases)
        EXPECT_EQ(parse(QString::fromUtf8(c.body)), c.expected) << c.body;
}

TEST(PermissionReaderTest, RefusedBodiesThrowFromTheCall)
{
    struct Refused {
        const char* body;
        const char* message;
    };
    const Refused cases[] = {
        {R"({"link_permission": "View"})", "Invalid value View for link_permission"},
        {R"({"link_permission": 1})", "Invalid value 1 for link_permission"},
        {R"({"link_permission": null})", "Invalid value  for link_permission"},
        {R"({"link_permission": "%2"})", "Invalid value %2 for link_permission"},
        {R"({"groups": {"id": 1}})", "groups type is not an array"},
        {R"({"users": "5"})", "users type is not an array"},
        {R"({"groups": [3]})", "groups array element is not an object"},
        {R"({"users": [{"permission": "view"}]})", "id is mandatory"},
        {R"({"users": [{"id": "x", "permission": "owner"}]})", "id is not integer"},
        {R"({"users": [{"id": null, "permission": "owner"}]})", "id is not integer"},
        {R"({"users": [{"id": 1}]})", "permission is mandatory"},
        {R"({"groups": [{"id": 1, "permission": 2}]})", "permission type is not string"},
        {R"({"groups": [{"id": 1, "permission": "Edit"}]})", "Invalid value Edit for permission"},
        {R"({"users": [{"id": 5, "permission": "edit"}, {"id": 5, "permission": "removed"}]})",
         "users tag contains conflicting permissions for the principal with id 5"},
        {R"({"groups": [{"id": 9, "permission": "removed"}, {"id": 9, "permission": "view"},
                        {"id": 2, "permission": "removed"}, {"id": 2, "permission": "owner"}]})",
         "groups tag contains conflicting permissions for the principal with id 2"},
        // The first violation in reading order wins: the link, then groups, then users.
        {R"({"link_permission": "x", "groups": 1})", "Invalid value x for link_permission"},
        {R"({"users": 1, "groups": 1})", "groups type is not an array"},
    };
    for (const Refused& c : cases) {
        const QVariantMap params = bodyParams(QString::fromUtf8(c.body));
        try {
            Calloway::parseResoursePermissions(params);
            ADD_FAILURE() << c.body << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.body;
        }
    }
}

} // namespace
