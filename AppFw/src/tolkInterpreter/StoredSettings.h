#pragma once

#include <string>

namespace Poco {
class Logger;
namespace Util {
class AbstractConfiguration;
}
}  // namespace Poco

namespace tolk {

// Settings that one bad stored value disables for good (a block-size limit that refuses every
// transfer) are checked at start as a set of them would be: every leaf under `subtree` that the
// default copy defines (bool, int, uint, float, enum or string) and the stored file holds. A leaf
// stored without its definition takes the default's first; a stored value that the definition
// refuses is replaced by the default's value, with one warning each. The number replaced.
int checkStoredSettings(const std::string& subtree, const Poco::Util::AbstractConfiguration& defaults,
                        Poco::Logger& logger);

}  // namespace tolk
