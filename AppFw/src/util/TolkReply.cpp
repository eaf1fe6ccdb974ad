#include "util/TolkReply.h"

#include <fmt/format.h>

namespace zek::tolk {

std::string re_string(const std::string& tag, const std::string& body, bool force) {
    if (!force && tag.empty() && body.empty()) {
        return {};
    }
    return fmt::format("RE{:03X}{}{}\r\n", tag.size() + body.size(), tag, body);
}

}  // namespace zek::tolk
