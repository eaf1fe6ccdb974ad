#include "utils/vcuuid.h"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace zek::uuid {
namespace {

uuid_bin_t toBin(const boost::uuids::uuid& id) {
    uuid_bin_t bin{};
    std::copy(id.begin(), id.end(), bin.begin());
    return bin;
}

boost::uuids::uuid fromBin(const uuid_bin_t& bin) {
    boost::uuids::uuid id{};
    std::copy(bin.begin(), bin.end(), id.begin());
    return id;
}

}  // namespace

uuid_bin_t generate_bin() {
    // The generator reads getrandom and holds no state worth sharing between threads.
    boost::uuids::random_generator generate;
    return toBin(generate());
}

std::string generate_string() {
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

std::string to_string(const uuid_bin_t& bin) { return boost::uuids::to_string(fromBin(bin)); }

uuid_bin_t from_string(const std::string& text) {
    try {
        return toBin(boost::uuids::string_generator()(text));
    } catch (...) {
        return uuid_bin_t{};
    }
}

}  // namespace zek::uuid
