// Access rights: for each of the four user groups, the request methods it may use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Permission {
  public:
    // One request method as a bit.
    enum EPermissionType : std::uint16_t { eptGet = 1, eptPost = 2, eptPut = 4, eptDelete = 8 };
    // One user group as a bit.
    enum EPermissionGroup : std::uint16_t { epgUnknown = 0, epgRoot = 1, epgAdmin = 2, epgUser = 4, epgGuest = 8 };

    Permission();
    // Root and admin share the first mask.
    Permission(std::uint16_t admin, std::uint16_t user, std::uint16_t guest);
    Permission(std::uint16_t root, std::uint16_t admin, std::uint16_t user, std::uint16_t guest);

    bool addSinglePermission(std::uint16_t groups, std::uint16_t methods);
    bool removeSinglePermission(std::uint16_t groups, std::uint16_t methods);
    bool forceSinglePermission(std::uint16_t groups, std::uint16_t methods);
    bool hasPermissions(std::uint16_t groups, std::uint16_t methods) const;
    bool checkPermissions(std::uint16_t groups, std::uint16_t methods) const;
    std::uint16_t getGroupPermissions(std::uint16_t group);
    // Merges admin, user and guest rights; root gains nothing.
    bool addPermission(const std::shared_ptr<Permission>& other);
    bool removePermission(const std::shared_ptr<Permission>& other);
    static EPermissionGroup getUserFromString(const std::string& name);
    void showPermissions() const;

  private:
    std::uint16_t* maskOf(std::uint16_t group);

    std::uint16_t rootMethods = 0;
    std::uint16_t adminMethods = 0;
    std::uint16_t userMethods = 0;
    std::uint16_t guestMethods = 0;
};
