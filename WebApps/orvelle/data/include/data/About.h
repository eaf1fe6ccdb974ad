#pragma once

#include <strings.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "data/Base.h"
#include "forms/Reboot.h"

namespace orvelle::data {

// One notice file of a package; names that differ only in case are one entry.
struct OSSFile {
    std::string name;
    std::string text;
    bool operator<(const OSSFile& other) const { return ::strcasecmp(name.c_str(), other.name.c_str()) < 0; }
};

class About : public BaseTabbed {
  public:
    std::map<std::string, std::set<OSSFile>> packages;
};

class Reboot : public Base {
  public:
    forms::Reboot form;
    std::string current_ip;
    std::string configured_ip;
    std::int32_t wait_seconds = 100;
};

}  // namespace orvelle::data
