// The licence texts of the open-source components on the device: one sub-folder per group, one
// file per text. Listed once, when built; only the names are served.
#pragma once

#include <map>
#include <string>
#include <vector>

class Licenses {
  public:
    explicit Licenses(const std::string& folder);

    // [{"groupName":...,"items":[...]},...] in group-name order, compact.
    std::string getOpenSrcLicensesJson() const;
    const std::map<std::string, std::vector<std::string>>& groups() const { return m_groups; }

  private:
    std::string m_folder;
    std::map<std::string, std::vector<std::string>> m_groups;
};
