/*
 * Finds the country of the current position in a GeoJSON file and tells the registered clients
 * when it changes. The manager's callback only queues positions; the subsystem's thread takes them
 * out and runs processPGMessage, which looks the country up again only after a large enough move.
 * With an injection test port set, the thread reads positions from a TCP connection instead and
 * the queued path is off. configure must run before the thread starts, and clientsMutex guards the
 * client list and the current country. To stop, uninitialize sets _stopping, wakes the sleeps and
 * the queue, and joins the thread.
 */
#include "regionRestrictionsSubsystem/RegionRestrictionsSubsystem.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/ParseBounds.h"
#include "platform/RootPath.h"
#include "regionRestrictionsSubsystem/PGmessageGenerator.h"
#include "regionRestrictionsSubsystem/TestVectorGenerator.h"
#include "util/HeldPort.h"
#include "util/NetUtils.h"

namespace {

constexpr const char* kClientName = "RegionRestrictionsSubsystem";
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
// The doubles start at offsets 5, 13 and 21 and take 8 bytes each, so the last one ends at 21 + 8
// = 29.
constexpr std::size_t kValuesEnd = 29;  // id, length text and the three doubles
constexpr double kPi = 3.14159265358979323846;
// Far above the finest country file the receiver ships; what is larger is no country file and
// would only take the memory.
constexpr std::size_t kMaxCountryFileBytes = 64u << 20;

// Puts the value together from little-endian bytes, whatever the byte order of the machine; memcpy
// is used because offsets such as 5 are not aligned for a double. Six zero bytes followed by F0 3F
// give 0x3FF0000000000000, which is 1.0. The caller must have checked that offset + 8 bytes are
// there.
double readDouble(const std::string& text, std::size_t offset) {
    unsigned char b[8];
    std::memcpy(b, text.data() + offset, 8);
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | b[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

MsgSubscription pgSubscription(int intervalMs) {
    return MsgSubscription{util::notification::RVS_PG, intervalMs, 0, 0, 0};
}

// The values are read in place: getArray() and get() copy a value per call, several
// allocations per point of a file that holds tens of thousands.
std::vector<RegionRestrictionsSubsystem::Geopoint> ringOf(const Poco::JSON::Array::Ptr& ring) {
    // getArray returns null for an element that is not an array, and that null ends up here.
    // Throwing gives up the whole lookup, so a damaged file does not yield a country.
    if (!ring)
        throw Poco::BadCastException("a ring is not an array");
    std::vector<RegionRestrictionsSubsystem::Geopoint> points;
    points.reserve(ring->size());
    for (const Poco::Dynamic::Var& value : *ring) {
        // extract works only on the exact type held, so the type is checked first; it returns a
        // reference and so avoids the copy.
        if (value.type() != typeid(Poco::JSON::Array::Ptr))
            throw Poco::InvalidAccessException("a position is not an array");
        const Poco::JSON::Array::Ptr& position = value.extract<Poco::JSON::Array::Ptr>();
        // Further values, such as an altitude, are allowed and ignored.
        if (!position || position->size() < 2)
            throw Poco::InvalidAccessException("a position has no two coordinates");
        auto coordinate = position->begin();
        // GeoJSON puts longitude first, so x is the longitude and y the latitude. convert also
        // accepts whole numbers, so 8 and 8.0 read the same.
        const double x = coordinate->convert<double>();
        const double y = (++coordinate)->convert<double>();
        points.push_back({x, y});
    }
    return points;
}

// getArray returns null both for a missing key and for a value of another type. Turning that into
// an exception names the key in the log and spares the callers a null check; objectMember does the
// same for objects.
Poco::JSON::Array::Ptr arrayMember(const Poco::JSON::Object::Ptr& object, const char* key) {
    Poco::JSON::Array::Ptr a = object->getArray(key);
    if (!a)
        throw Poco::NullPointerException(std::string("no array ") + key);
    return a;
}

Poco::JSON::Object::Ptr objectMember(const Poco::JSON::Object::Ptr& object, const char* key) {
    Poco::JSON::Object::Ptr o = object->getObject(key);
    if (!o)
        throw Poco::NullPointerException(std::string("no object ") + key);
    return o;
}

}  // namespace

RegionRestrictionsSubsystem::RegionRestrictionsSubsystem(NotificationCacheSubsystem* cache)
    : _logger(DebugLogger::getInstance().getLogger("RegionRestrictionsSubsystem")),
      _config(ConfigUtil::getInstance()),
      _cache(cache) {
    _thread.setName("RegionRestrictionsSubsystem");
    // With a cache given, the manager is built right away; otherwise it is built at its first use.
    if (_cache)
        manager();
}

RegionRestrictionsSubsystem::~RegionRestrictionsSubsystem() {
    // Ends the thread before the members it works with are destroyed.
    uninitialize();
}

// Builds the manager on the first call and returns the same one afterwards. There is no lock:
// initialize calls it before the thread starts, so the thread finds it built. Its callback
// captures this object, which therefore must not go away before the manager.
MsgNotificationManager& RegionRestrictionsSubsystem::manager() {
    if (!msgManager)
        msgManager = std::make_unique<MsgNotificationManager>(
            kClientName, [this](const Poco::AutoPtr<MsgNotification>& n) { receivePGMessage(n); }, _cache);
    return *msgManager;
}

const char* RegionRestrictionsSubsystem::name() const {
    return "RegionRestrictionsSubsystem";
}

void RegionRestrictionsSubsystem::configure() {
    if (_config.getBool(KRegionRestrictionsEnable, enabled) != 0) {
        _logger.error("Failed to get regionRestrictions enable from config");
        // A switch that can't be read counts as off, so the subsystem stays idle on a faulty
        // configuration.
        enabled = false;
    }
    if (!enabled) {
        _logger.warning(
            fmt::format("RegionRestrictionsSubsystem::initialize: {} is false", KRegionRestrictionsEnable));
        return;
    }
    _logger.warning(
        fmt::format("RegionRestrictionsSubsystem::initialize: {} is true", KRegionRestrictionsEnable));
    // From here on a setting that can't be read is logged, but does not end the set-up; only the
    // enable switch does that.
    std::string path = KRegionRestrictionsDefaultGeoJsonPath;
    if (_config.getString(KRegionRestrictionsGeoJsonPath, path) != 0)
        _logger.error("Failed to get regionRestrictions GeoJson filepath from config");
    geoJsonPath = platform::resolve(path);
    if (_config.getUInt(KRegionRestrictionsPollingInterval, pollingIntervalSec) != 0)
        _logger.error("Failed to get regionRestrictions pollingIntervalSec from config");
    if (_config.getUInt(KRegionRestrictionsDistanceThresholdKm, distanceThresholdKm) != 0)
        _logger.error("Failed to get regionRestrictions distanceThresholdkm from config");
    // Degrees, like the values processPGMessage stores here later, while the position messages
    // carry radians.
    lastEvaluatedLatitude = 50.0;
    lastEvaluatedLongitude = 8.0;
    if (_config.getDouble(KRegionRestrictionsLastEvaluatedLocationLatitude, lastEvaluatedLatitude) != 0)
        _logger.error("Failed to get regionRestrictions lastEvaluated Location latitude from config");
    if (_config.getDouble(KRegionRestrictionsLastEvaluatedLocationLongitude, lastEvaluatedLongitude) != 0)
        _logger.error("Failed to get regionRestrictions lastEvaluated Location longitude from config");
    unsigned port = 0;
    if (_config.getUInt("regionRestrictions.PGinjectionTestPort", port) != 0)
        _logger.error("Failed to get regionRestrictions.PGinjectionTestPort from config");
    // Port 0 means no injection; the rest of the class tests pgInjectionTestPort against 0 to tell
    // the two modes apart.
    if (port != 0)
        pgInjectionTestPort = static_cast<std::uint16_t>(port & 0xFFFF);
    std::string bind = "127.0.0.1";
    if (_config.getString("regionRestrictions.PGinjectionBindAddress", bind) == 0) {
        in_addr a{};
        // inet_pton returns 1 only for a dotted IPv4 address, so a host name such as "localhost"
        // is refused and _bindAddress keeps its value.
        if (inet_pton(AF_INET, bind.c_str(), &a) == 1) {
            _bindAddress = bind;
        } else {
            _logger.warning(
                fmt::format("regionRestrictions.PGinjectionBindAddress '{}' is no IPv4 address: the "
                            "injection port binds to {}",
                            bind, _bindAddress));
        }
    }
    int delay = 60;
    _config.getInt("regionRestrictions.startDelaySec", delay);
    // A negative delay means no delay: -5 becomes 0.
    _startDelaySec = delay < 0 ? 0 : delay;
    if (pgInjectionTestPort != 0)
        _logger.warning(
            fmt::format("Position injection test port {} on {} is on: the receiver's own positions are "
                        "ignored",
                        pgInjectionTestPort, _bindAddress));
}

// configure comes first because it decides whether anything is started at all. When disabled,
// neither the manager is initialized nor the thread started.
void RegionRestrictionsSubsystem::initialize(Poco::Util::Application&) {
    configure();
    if (!enabled)
        return;
    manager().initialize(false);
    init();
}

void RegionRestrictionsSubsystem::init() {
    try {
        // Set before the start and taken back when the start throws, so uninitialize joins only a
        // thread that exists. Clearing _stopping allows a new start after a stop.
        running = true;
        _stopping = false;
        _thread.setPriority(Poco::Thread::PRIO_LOW);
        _thread.start(*this);
    } catch (const std::exception& e) {
        running = false;
        _logger.error("Exception starting thread");
    }
}

void RegionRestrictionsSubsystem::uninitialize() {
    _logger.debug("RegionRestrictionsSubsystem::deinitialize");
    {
        // The flag is set under the mutex of the sleep, so a sleeper that has just tested it but
        // is not yet waiting can't miss the wake-up.
        std::lock_guard lock(_sleepMutex);
        _stopping = true;
    }
    _sleepCv.notify_all();
    // Makes a blocked waitDequeueNotification return null, which ends the loop in run.
    positionQueue.wakeUpAll();
    // After the first call running is false, so the destructor can call this again without a
    // second join.
    if (running) {
        _thread.join();
        running = false;
    }
}

// Returns true when the full time has passed and false when a stop came first. The predicate is
// tested again at each wake-up, so a spurious one does not shorten the sleep.
bool RegionRestrictionsSubsystem::sleepFor(int seconds) {
    std::unique_lock lock(_sleepMutex);
    return !_sleepCv.wait_for(lock, std::chrono::seconds(seconds), [this] { return _stopping.load(); });
}

void RegionRestrictionsSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    if (!sleepFor(_startDelaySec))
        return;
    try {
        // Asks for a position each 1000 ms until the first country is known; processPGMessage then
        // changes to the configured interval.
        manager().subscribe(pgSubscription(1000));
        // A failed subscription is logged and the thread goes on, because positions can also come
        // in through the test port.
        if (manager().syncWithMosaic() != 0)
            _logger.error("RegionRestrictionsSubsystem::init(): PG message subscription failed");
    } catch (const std::exception& e) {
        _logger.error(std::string("RegionRestrictionsSubsystem::init(): PG message subscription failed: ") +
                      e.what());
    }
    // The port takes the place of the queue for the whole life of the thread; the call returns on
    // a stop or when the port fails.
    if (pgInjectionTestPort != 0) {
        serveInjectionPort();
        return;
    }
    while (!_stopping) {
        Poco::AutoPtr<Poco::Notification> n(positionQueue.waitDequeueNotification());
        // Null means that the queue was woken for the stop, not that a message was lost.
        if (!n)
            break;
        if (auto* message = dynamic_cast<ZekMsgNotification*>(n.get()))
            processPGMessage(message->getMessage());
        else
            _logger.critical("RegionRestrictionsSubsystem::run(): received null pPGMsgNotification*");
    }
}

// Called by the manager for each message. It only queues, so that the file reading and the search
// run on this subsystem's thread and do not hold up the sender. Notifications of type 0 and empty
// ones are left out, and so is everything while the test port is on, so that real and injected
// positions do not mix.
void RegionRestrictionsSubsystem::receivePGMessage(const Poco::AutoPtr<MsgNotification>& notification) {
    if (!enabled)
        return;
    if (!notification)
        throw Poco::NullPointerException("RegionRestrictionsSubsystem::receivePGMessage");
    if (notification->getType() != 0 && !notification->getMessage().empty() && pgInjectionTestPort == 0)
        positionQueue.enqueueNotification(notification);
}

// Checks the message, stores the position and, when no country is known yet or the receiver has
// moved far enough, searches the country file and tells the clients about a change. An exception
// from the search is logged and goes no further, so the thread can take the next message.
void RegionRestrictionsSubsystem::processPGMessage(const std::string& message) {
    // Injected lines come from outside: too short or impossible values are no position.
    if (message.size() < kValuesEnd) {
        _logger.warning(fmt::format("RegionRestrictionsSubsystem: a position message of {} bytes is dropped",
                                    message.size()));
        return;
    }
    const double latitude = readDouble(message, 5);
    const double longitude = readDouble(message, 13);
    const double height = readDouble(message, 21);
    // The limits are in radians, so a latitude of 50 sent in degrees is refused, being above 1.57.
    // NaN needs the test of its own, because comparing it with a limit is false.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > kPi / 2 ||
        std::fabs(longitude) > kPi) {
        _logger.warning(
            "RegionRestrictionsSubsystem: a position message with an impossible position is dropped");
        return;
    }
    // Runs with the first message after a country was found and replaces the one-second
    // subscription by the polling interval: 10 seconds are passed on as 10000 ms. The flag is set
    // even when the change throws, so it is tried only once.
    if (!pollingSubscribed && countryKnown) {
        try {
            manager().unsubscribe(pgSubscription(0));
            manager().subscribe(pgSubscription(static_cast<int>(pollingIntervalSec * 1000u)));
        } catch (const std::exception& e) {
            _logger.error(std::string("RegionRestrictionsSubsystem: polling subscription failed: ") +
                          e.what());
        }
        pollingSubscribed = true;
    }
    const double latDeg = latitude * kRadToDeg;
    const double lonDeg = longitude * kRadToDeg;
    if (_logger.trace())
        _logger.trace(
            fmt::format("RegionRestrictionsSubsystem::processPGMessage(): Country({}): Latitude: {} rad ({} "
                        "deg), Longitude: {} rad ({} deg), Altitude: {}",
                        currentCountryCode(), latitude, latDeg, longitude, lonDeg, height));
    currentLatitude = latDeg;
    currentLongitude = lonDeg;
    // Until a first search has succeeded the distance does not matter and each position is looked
    // up.
    if (countryKnown && !haveWeMovedSignificantly(currentLatitude, currentLongitude))
        return;
    try {
        // Read whole first: the parser is several times faster on a text than on a stream.
        std::string text;
        // The file is read again for each search, so a replaced file takes effect at the next one
        // without a restart. It may have at most 64 MiB.
        if (!platform::readRegularFile(geoJsonPath, text, 0, kMaxCountryFileBytes)) {
            if (errno == ENOENT)
                throw Poco::FileNotFoundException(geoJsonPath);
            throw Poco::FileException(geoJsonPath + " " + platform::openRefusal(errno));
        }
        Poco::JSON::Parser parser;
        // Its own bound (128 levels of recursion) set to the board's.
        parser.setDepth(platform::kMaxNesting);
        const Poco::Dynamic::Var result = parser.parse(text);
        if (result.isEmpty())
            throw Poco::InvalidAccessException("empty country file");
        // A file whose top level is not an object makes extract throw, which the handler below
        // logs.
        const auto root = result.extract<Poco::JSON::Object::Ptr>();
        const std::string code = findCountry(currentLatitude, currentLongitude, root);
        // Stored only after the search succeeded. A failed one leaves the old reference point, so
        // the next position is measured against it and the search is tried again.
        lastEvaluatedLatitude = currentLatitude;
        lastEvaluatedLongitude = currentLongitude;
        {
            // The callbacks run on this thread with the mutex held, so a slow client holds up the
            // other clients as well as addClient, removeClient and currentCountryCode.
            std::lock_guard lock(clientsMutex);
            if (code != currentCountry) {
                _logger.information(fmt::format("Country changed to {}", code));
                currentCountry = code;
                for (RegionRestrictionsClient* c : clients)
                    c->onCountryChanged(currentCountry);
            }
        }
        // Also set when the position lies in no country: the empty code is a valid result, not a
        // failure.
        countryKnown = true;
    } catch (const Poco::Exception& e) {
        _logger.error(fmt::format("Exception: {}", e.displayText()));
    } catch (const std::exception& e) {
        _logger.error(fmt::format("Exception: {}", e.what()));
    }
}

// Great-circle distance by the haversine formula with an Earth radius of 6371 km. From 50 N 8 E to
// 50 N 9 E it gives about 71.5 km: a move for a threshold of 50, none for 100. The squared sine
// also handles the date line: 179.9 to -179.9 degrees counts as 0.2 degrees, not 359.8.
bool RegionRestrictionsSubsystem::haveWeMovedSignificantly(double latitude, double longitude) {
    const double lat1 = lastEvaluatedLatitude * kDegToRad;
    const double lat2 = latitude * kDegToRad;
    const double dLat = (latitude - lastEvaluatedLatitude) * kDegToRad;
    const double dLon = (longitude - lastEvaluatedLongitude) * kDegToRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    const double d = 6371.0 * c;
    // A distance equal to the threshold is not yet a move.
    if (d > static_cast<double>(distanceThresholdKm))
        return true;
    if (_logger.trace())
        _logger.trace(fmt::format("haveWeMovedSignificantly({} <= {}) = false", d, distanceThresholdKm));
    return false;
}

// Goes through the features in file order and returns the A3 property of the first one that
// contains the point, or an empty string when none does. Latitude and longitude are in degrees,
// like the file. A malformed feature met on the way throws and ends the search.
std::string RegionRestrictionsSubsystem::findCountry(double latitude, double longitude,
                                                     Poco::JSON::Object::Ptr root) {
    if (!root)
        throw Poco::NullPointerException("no country file");
    // The order changes here: x is the longitude and y the latitude, as in ringOf.
    Geopoint point{longitude, latitude};
    const Poco::JSON::Array::Ptr features = arrayMember(root, "features");
    for (std::size_t i = 0; i < features->size(); ++i) {
        const Poco::JSON::Object::Ptr feature = features->getObject(static_cast<unsigned>(i));
        if (!feature)
            throw Poco::BadCastException("a feature is not an object");
        const Poco::JSON::Object::Ptr geometry = objectMember(feature, "geometry");
        const std::string type = geometry->get("type").convert<std::string>();
        bool inside = false;
        // The coordinates of a Polygon are a list of rings. Geometries other than the two types
        // handled here are passed over without an error.
        if (type == "Polygon") {
            const auto rings = arrayMember(geometry, "coordinates");
            for (std::size_t r = 0; r < rings->size() && !inside; ++r)
                inside = isPointInsidePolygon(point, ringOf(rings->getArray(static_cast<unsigned>(r))));
        } else if (type == "MultiPolygon") {
            // One array level deeper than a Polygon: a list of polygons, each with its own rings.
            // Both loops stop at the first hit, which spares converting the remaining rings.
            const auto polygons = arrayMember(geometry, "coordinates");
            for (std::size_t p = 0; p < polygons->size() && !inside; ++p) {
                const auto rings = polygons->getArray(static_cast<unsigned>(p));
                if (!rings)
                    throw Poco::BadCastException("a polygon is not an array");
                for (std::size_t r = 0; r < rings->size() && !inside; ++r)
                    inside = isPointInsidePolygon(point, ringOf(rings->getArray(static_cast<unsigned>(r))));
            }
        }
        if (inside)
            return objectMember(feature, "properties")->get("A3").convert<std::string>();
    }
    return {};
}

// Counts the edges that lie above the point; an odd number means inside. For the square (0,0),
// (4,0), (4,4), (0,4) and the point (1,2), the lower edge crosses at y = 0 and does not count, the
// upper one at y = 4 does, so the point is inside. For (1,5) none counts. An empty ring contains
// nothing.
bool RegionRestrictionsSubsystem::isPointInsidePolygon(Geopoint& point, const std::vector<Geopoint>& ring) {
    const std::size_t n = ring.size();
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Geopoint& a = ring[i];
        // The modulo joins the last point to the first. When the ring already repeats its first
        // point, that edge has no length and the test below skips it.
        const Geopoint& b = ring[(i + 1) % n];
        // One end of the range is included and the other is not, so a corner shared by two edges
        // that run on in the same direction counts once. A vertical edge has no such range, which
        // also keeps the division below from dividing by zero.
        if ((point.x >= a.x && point.x < b.x) || (point.x >= b.x && point.x < a.x)) {
            const double yCross = (b.y - a.y) * (point.x - a.x) / (b.x - a.x) + a.y;
            if (point.y < yCross)
                inside = !inside;
        }
    }
    return inside;
}

// A client that registers after the first search gets the current country at once, on its own
// thread and before this returns. The list holds plain pointers and does not own them, so a client
// must be removed before it is destroyed.
void RegionRestrictionsSubsystem::addClient(RegionRestrictionsClient* client) {
    std::lock_guard lock(clientsMutex);
    clients.push_back(client);
    if (countryKnown)
        client->onCountryChanged(currentCountry);
}

void RegionRestrictionsSubsystem::removeClient(RegionRestrictionsClient* client) {
    // Waits for callbacks that another thread is running, so after the return that client is not
    // called again. A client that was added twice is removed completely.
    std::lock_guard lock(clientsMutex);
    std::erase(clients, client);
}

// Sends the given code to the clients without storing it: currentCountry and what
// currentCountryCode returns stay the same.
void RegionRestrictionsSubsystem::notifyClients(const std::string& countryCode) {
    std::lock_guard lock(clientsMutex);
    for (RegionRestrictionsClient* c : clients)
        c->onCountryChanged(countryCode);
}

std::string RegionRestrictionsSubsystem::currentCountryCode() const {
    // The copy is made under the lock, so the caller's string does not change when the country
    // does.
    std::lock_guard lock(clientsMutex);
    return currentCountry;
}

// end is the index of the newline, which is dropped with the line: "abc" and "def" with a newline
// between them and end = 3 leave "def" in the buffer.
void RegionRestrictionsSubsystem::handleLine(std::string& buffer, std::size_t end) {
    processPGMessage(buffer.substr(0, end));
    buffer.erase(0, end + 1);
}

void RegionRestrictionsSubsystem::serveInjectionPort() {
    // A port another program holds is said once and tried again until it is ours.
    util::HeldPort::Spec spec;
    spec.door = fmt::format("the PG injection test port {}", pgInjectionTestPort);
    spec.host = _bindAddress;
    spec.port = pgInjectionTestPort;
    util::HeldPort port(spec, _logger);
    while (!port.hold()) {
        // Waits between two attempts to get the port, but a stop ends the wait and the method.
        std::unique_lock lock(_sleepMutex);
        if (_sleepCv.wait_for(lock, port.retryInterval(), [this] { return _stopping.load(); }))
            return;
    }
    try {
        Poco::Net::ServerSocket server = port.socket();
        _listeningPort = server.address().port();
        if (_logger.trace())
            _logger.trace(fmt::format("Listening for PG message injection on port {}", pgInjectionTestPort));
        // 200000 microseconds, so the accept loop and the receive loop test _stopping about five
        // times a second.
        const Poco::Timespan tick(0, 200000);  // how soon a stop is seen
        while (!_stopping) {
            if (!server.poll(tick, Poco::Net::Socket::SELECT_READ))
                continue;
            // One connection is served at a time; a further one is accepted only after this one
            // has ended.
            Poco::Net::StreamSocket peer = server.acceptConnection();
            // Keeps the connection from being inherited by programs this process starts, which
            // would hold it open after the close below.
            zek::net::closeOnExec(peer);
            std::string buffer;
            char chunk[512];
            while (!_stopping) {
                if (!peer.poll(tick, Poco::Net::Socket::SELECT_READ))
                    continue;
                int got = 0;
                try {
                    got = peer.receiveBytes(chunk, sizeof chunk);
                } catch (const Poco::Exception&) {
                    got = 0;  // a broken connection ends like a closed one
                }
                if (got <= 0)
                    break;
                buffer.append(chunk, static_cast<std::size_t>(got));
                // One chunk may hold several lines or only a part of one. Complete lines are
                // handled in order and the rest stays in the buffer for the next chunk.
                for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;)
                    handleLine(buffer, end);
            }
            // A last line without a newline still counts when the peer closes, but is dropped on a
            // stop.
            if (!buffer.empty() && !_stopping)
                processPGMessage(buffer);
            peer.close();
        }
    } catch (const Poco::Exception& e) {
        _logger.error(fmt::format("RegionRestrictionsSubsystem: the injection port {} failed: {}",
                                  pgInjectionTestPort, e.displayText()));
    }
}

// Sends each row of the test table through the manager and back out of the queue, then prints
// whether the country found is the expected one. All of it runs on the calling thread, so the
// subsystem's own thread must not run: both would take from the same queue. A set test port is
// refused because receivePGMessage then queues nothing.
void RegionRestrictionsSubsystem::injectTestData() {
    if (!enabled || pgInjectionTestPort != 0 || running) {
        _logger.error(
            "RegionRestrictionsSubsystem::injectTestData: runs only while enabled, without an injection port "
            "and with the subsystem's thread not running");
        return;
    }
    const std::vector<TestVectorGenerator::TestVector> table = TestVectorGenerator::getInstance().testVectors;
    if (!sleepFor(5))
        return;
    PGmessageGenerator generator(manager());
    for (const auto& row : table) {
        if (_logger.trace())
            _logger.trace(fmt::format("evaluating Latitude: {}, Longitude: {} for {} and {}", row.latitude,
                                      row.longitude, row.countryName, row.expectedCode));
        // The table is in degrees and the message in radians: 50 degrees become about 0.873.
        generator.publishZekMessage(row.latitude * kPi / 180.0, row.longitude * kPi / 180.0, 1.0);
        Poco::AutoPtr<Poco::Notification> n(positionQueue.waitDequeueNotification());
        if (!n)
            return;
        if (auto* message = dynamic_cast<ZekMsgNotification*>(n.get())) {
            processPGMessage(message->getMessage());
            // A row within distanceThresholdKm of the last evaluated position starts no new
            // search, so the code compared is then the one found before.
            const std::string code = currentCountryCode();
            if (code == row.expectedCode)
                std::cout << " ** PASSED **\n";
            else
                std::cout << fmt::format(" **FAILED** code {}\n", code);
        } else {
            _logger.critical("RegionRestrictionsSubsystem::run(): received null pPGMsgNotification*");
        }
    }
    std::cout.flush();
}
