// Fuzz target: arbitrary almanac records of the seven kinds, leap-second offsets, receiver
// positions and times through the almanac calculator. Every call must return, and an angle that
// is not a number must never be answered as valid.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "Calculators/AlmanacCalculator.h"
#include "logger/log.h"

namespace {

namespace pt = boost::posix_time;
using namespace almanac_data;

// Cursor over the input. A read is all or nothing: if too few bytes remain, take copies nothing
// and leaves the position alone, so a later, smaller read can still succeed.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool take(void* out, std::size_t n) {
        if (at + n > size) return false;
        std::memcpy(out, data + at, n);
        at += n;
        return true;
    }
    // With 3 bytes left, get<double> returns the fallback and a following one-byte get still takes
    // a byte.
    template <class T>
    T get(T fallback = T{}) {
        T v = fallback;
        take(&v, sizeof v);
        return v;
    }
};

// The input's bytes overwrite the raw record as they are, so fields can hold any bit pattern. If
// the input is too short, the record stays as constructed.
template <class Record>
std::shared_ptr<Almanac> record(Input& in) {
    auto a = std::make_shared<Record>();
    in.take(&a->_Data, sizeof a->_Data);
    return a;
}

std::shared_ptr<Almanac> almanac(Input& in) {
    switch (in.get<std::uint8_t>() % 7) {
    case 0: return record<GpsAlmanac>(in);
    case 1: return record<GlonassAlmanac>(in);
    case 2: return record<GalileoAlmanac>(in);
    case 3: return record<BeiDouAlmanac>(in);
    case 4: return record<QzssAlmanac>(in);
    case 5: return record<IrnssAlmanac>(in);
    default: return record<WaasAlmanac>(in);
    }
}

// Infinities are refused as well as NaN. A result reported as not valid may hold anything.
void check(bool ok, double az, double el) {
    if (ok && !(std::isfinite(az) && std::isfinite(el))) std::abort();
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zek::log::init_logging(zek::log::get_null_config());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    // A new calculator for each input, so a failure depends on that input alone.
    CAlmanacCalculator calculator;
    const pt::ptime base(boost::gregorian::date(2025, 2, 12));
    // At least one byte is left here, so reading the selector always advances and the loop ends.
    while (in.at < in.size) {
        switch (in.get<std::uint8_t>() % 4) {
        case 0: {
            auto a = almanac(in);
            calculator.addAlmanac(a);
            break;
        }
        case 1: {
            const auto week = in.get<std::uint16_t>();
            // Where char is signed, bytes above 127 give negative offsets: 238 becomes -18.
            calculator.addUtcToGpsTimeOffset(week, static_cast<char>(in.get<std::uint8_t>()));
            break;
        }
        // Selectors 2 and 3 both land here, so half of the byte values query whatever almanacs and
        // offsets were added before.
        default: {
            Position::Whole p;
            p.XYZ.valid = in.get<std::uint8_t>() & 1;
            p.XYZ.x = in.get<double>(6378137.0);
            p.XYZ.y = in.get<double>();
            p.XYZ.z = in.get<double>();
            p.GEO.valid = true;
            p.GEO.lat = in.get<double>();
            p.GEO.lon = in.get<double>();
            // Seconds from the base, up to some 68 years either way.
            const auto seconds = in.get<std::int32_t>();
            const pt::ptime t = base + pt::seconds(seconds);
            const auto usi = in.get<std::uint8_t>();
            double az = 0, el = 0;
            check(calculator.calculateAzimuthAndElevation(usi, t, p, az, el), az, el);
            calculator.calculateElevationTrend(usi, p, t);
            calculator.getAlmanaccById(usi);
            break;
        }
        }
    }
    return 0;
}
