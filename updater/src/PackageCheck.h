#pragma once

#include <string>

#include "ItbPackage.h"

namespace quor {

// Whether a package is the maker's: the manifest is the first part and carries the signature
// that mkimage -k makes ("signature-1": "algo", "key-name-hint", "value", PKCS#1 v1.5 over the
// SHA-256 of the manifest's data), and its "parts" list names every other part in file order with
// its size and SHA-256; whatever else the file holds is the fixed frame of PackageShape.h. Nothing is
// stopped or written before this says yes.
struct PackageVerdict {
    bool accepted = false;
    std::string reason;     // why it was refused
    FileIdentity identity;  // of the mapping that was checked
};

// `publicKeyPath` names a PEM public key; it must belong to the user we run as (or to root) and be
// writable by no one else.
PackageVerdict verifyPackage(const std::string& packagePath, const std::string& publicKeyPath);

// True when the file is a regular file of our own user that no group or other user may write.
bool ownedAndPrivate(int fd);

// The check above, but a file of root's is trusted too (a program that dropped its rights reads
// the key root installed).
bool ownedByUsOrRootAndPrivate(int fd);

// verifyPackage, then the package's mapping let go: for a long-running caller that checks many
// uploads.
PackageVerdict verifyPackageAndUnmap(const std::string& packagePath, const std::string& publicKeyPath);

}  // namespace quor
