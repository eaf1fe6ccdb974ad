/*
 * Keeps one bit mask of allowed methods for each of four groups: root, admin, user and guest. The
 * groups argument is a bit set too, so one call can change or check several groups. The changing
 * methods walk the group bits from epgRoot to epgGuest by shifting and reach each mask through
 * maskOf. That works only while the group values are consecutive single bits in this order.
 */
#include "Permission.h"

#include "StretchLog.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

Permission::Permission() {
    zek::log::trace(ZEK_LOG_LOC, "Permissions: admin = {}, users = {}, guests = {}", adminMethods, userMethods,
                    guestMethods);
}

// With three masks, root gets the same methods as admin.
Permission::Permission(std::uint16_t admin, std::uint16_t user, std::uint16_t guest)
    : rootMethods(admin), adminMethods(admin), userMethods(user), guestMethods(guest) {
    showPermissions();
}

Permission::Permission(std::uint16_t root, std::uint16_t admin, std::uint16_t user, std::uint16_t guest)
    : rootMethods(root), adminMethods(admin), userMethods(user), guestMethods(guest) {
    showPermissions();
}

// Takes exactly one group bit. A combination or an unknown value gives nullptr, which the loops
// below do not test for, as they pass single known bits.
std::uint16_t* Permission::maskOf(std::uint16_t group) {
    switch (group) {
        case epgRoot: return &rootMethods;
        case epgAdmin: return &adminMethods;
        case epgUser: return &userMethods;
        case epgGuest: return &guestMethods;
        default: return nullptr;
    }
}

bool Permission::addSinglePermission(std::uint16_t groups, std::uint16_t methods) {
    for (std::uint16_t g = epgRoot; g <= epgGuest; g = static_cast<std::uint16_t>(g << 1)) {
        if ((groups & g) != 0) {
            *maskOf(g) = static_cast<std::uint16_t>(*maskOf(g) | methods);
        }
    }
    return true;
}

// Clears only the given bits: a mask of 0b0111 without 0b0010 becomes 0b0101. The complement is
// computed as int, hence the cast back.
bool Permission::removeSinglePermission(std::uint16_t groups, std::uint16_t methods) {
    for (std::uint16_t g = epgRoot; g <= epgGuest; g = static_cast<std::uint16_t>(g << 1)) {
        if ((groups & g) != 0) {
            *maskOf(g) = static_cast<std::uint16_t>(*maskOf(g) & ~methods);
        }
    }
    return true;
}

// Replaces the masks outright, so methods not named here are lost; addSinglePermission keeps them.
bool Permission::forceSinglePermission(std::uint16_t groups, std::uint16_t methods) {
    for (std::uint16_t g = epgRoot; g <= epgGuest; g = static_cast<std::uint16_t>(g << 1)) {
        if ((groups & g) != 0) {
            *maskOf(g) = methods;
        }
    }
    showPermissions();
    return true;
}

bool Permission::hasPermissions(std::uint16_t groups, std::uint16_t methods) const {
    // Entry i belongs to group bit 1 << i, so this order must follow the group values.
    const std::uint16_t masks[] = {rootMethods, adminMethods, userMethods, guestMethods};
    for (int i = 0; i < 4; ++i) {
        // One match is enough: a single chosen group with a single one of the methods gives true.
        // Asking for 0b0011 succeeds on a mask of 0b0001. No groups or no methods gives false.
        if ((groups & (1u << i)) != 0 && (masks[i] & methods) != 0) {
            return true;
        }
    }
    return false;
}

bool Permission::checkPermissions(std::uint16_t groups, std::uint16_t methods) const {
    const bool allowed = hasPermissions(groups, methods);
    if (!allowed) {
        // Guests are checked without a session, as often as they ask.
        CALDER_STRETCH_LOG(info_l, "Invalid EPermissionGroup given!");
    }
    showPermissions();
    return allowed;
}

// For a combination the lowest group bit wins and the others are ignored. Without a known group
// the result is 0, the same as for a group with no methods; only the log tells them apart.
std::uint16_t Permission::getGroupPermissions(std::uint16_t group) {
    std::uint16_t result = 0;
    bool found = false;
    for (std::uint16_t g = epgRoot; g <= epgGuest; g = static_cast<std::uint16_t>(g << 1)) {
        if ((group & g) != 0) {
            result = *maskOf(g);
            found = true;
            break;
        }
    }
    if (!found) {
        zek::log::error(ZEK_LOG_LOC, "Invalid EPermissionGroup given {}", group);
    }
    showPermissions();
    return result;
}

bool Permission::addPermission(const std::shared_ptr<Permission>& other) {
    // Root is not merged, so its mask stays as it is, whereas removePermission takes bits from
    // root too. The other object must not be null in either.
    for (std::uint16_t g : {epgAdmin, epgUser, epgGuest}) {
        addSinglePermission(g, other->getGroupPermissions(g));
    }
    return true;
}

bool Permission::removePermission(const std::shared_ptr<Permission>& other) {
    for (std::uint16_t g : {epgRoot, epgAdmin, epgUser, epgGuest}) {
        removeSinglePermission(g, other->getGroupPermissions(g));
    }
    showPermissions();
    return true;
}

// The names are compared exactly, including case.
Permission::EPermissionGroup Permission::getUserFromString(const std::string& name) {
    if (name == cst::USER_GROUP_SADMIN) return epgRoot;
    if (name == cst::USER_GROUP_ADMIN) return epgAdmin;
    if (name == cst::USER_GROUP_USER) return epgUser;
    if (name == cst::USER_GROUP_GUEST) return epgGuest;
    zek::log::warn(ZEK_LOG_LOC, "Unable to convert user {} into group, falling back to Permission::epgUnknown", name);
    return epgUnknown;
}

void Permission::showPermissions() const {
    zek::log::trace(ZEK_LOG_LOC, "Permissions: superadmin = {}, admin = {}, users = {}, guests = {}", rootMethods,
                    adminMethods, userMethods, guestMethods);
}
