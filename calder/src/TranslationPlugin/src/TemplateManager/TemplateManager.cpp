/*
 * Holds the plugin's registries of basic fields, modem settings, basic messages and templates
 * behind one shared instance. The constructor fills them in a fixed order, definitions before the
 * templates that name them and stored user data after both, and the destructor writes the user
 * data back. Lookups take m_lock shared and hand out shared pointers, so a result outlives the
 * lock; adding and removing take it exclusively. A template sent by a session is parsed into the
 * live map first, then checked against the stored ones and saved, and is taken out again when a
 * later check or the save fails.
 */
#include "TemplateManager/TemplateManager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <cjson/cJSON.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <tinyxml2.h>

#include "AdvancedBasicField/BeidouUsedSatellites.h"
#include "AdvancedBasicField/CasterMonitor.h"
#include "AdvancedBasicField/ConstantFields.h"
#include "AdvancedBasicField/NtripSourceTable.h"
#include "AdvancedBasicMessage/BluetoothMessages.h"
#include "AdvancedBasicMessage/LBandMessages.h"
#include "AdvancedBasicMessage/ModernizedRawMeasurements.h"
#include "AdvancedBasicMessage/RawDataMessages.h"
#include "AdvancedBasicMessage/RvsTextMessages.h"
#include "AdvancedBasicMessage/SpoofingData.h"
#include "AdvancedMessageTemplates/AlmanacProperty.h"
#include "AdvancedMessageTemplates/AnalyzerTemplate.h"
#include "AdvancedMessageTemplates/DateTimeTemplate.h"
#include "AdvancedMessageTemplates/ElevationTrendProperty.h"
#include "AdvancedMessageTemplates/PositionProperty.h"
#include "AdvancedMessageTemplates/SatelliteListProperty.h"
#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParser.h"
#include "BasicField/HiddenSignalField.h"
#include "BasicMessage/BasicMessage.h"
#include "BasicMessage/BasicMessageParser.h"
#include "BasicModem/BasicModem.h"
#include "Configurator.h"
#include "TemplateSerializer/ExportTemplateManager.h"
#include "UserManagement.h"
#include "auth_ticket.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;
namespace stdfs = std::filesystem;

namespace {

// Guards the making and replacing of the instance only; m_lock inside the manager guards its maps.
std::mutex g_instanceLock;

// Made after the user manager, so that at exit the manager's destructor runs while it still exists.
std::unique_ptr<TemplateManager>& holder() {
    UserManagement::instance();
    static std::unique_ptr<TemplateManager> instance;
    return instance;
}

using SharedLock = std::shared_lock<std::shared_mutex>;
using UniqueLock = std::unique_lock<std::shared_mutex>;

// A missing key and a key held with a null pointer look the same to the caller: both give null.
// The map is not locked here, so the caller holds m_lock.
template <typename Map>
typename Map::mapped_type find(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

// Leaves out hidden objects, which stay reachable by key, and passes over null entries. The caller
// holds m_lock, except during construction.
std::vector<std::string> visibleKeys(const TBasicObjectMap& map) {
    std::vector<std::string> keys;
    for (const auto& [key, object] : map) {
        if (object && !object->isHidden()) {
            keys.push_back(key);
        }
    }
    return keys;
}

// An empty sessionId lists the templates of all sessions. Otherwise session "A" gets its own and
// those without a session, not the ones of "B".
std::vector<std::string> templateNames(const TTemplateMap& map, const std::string& sessionId, bool strip) {
    std::vector<std::string> names;
    for (const auto& [key, t] : map) {
        if (!t) {
            continue;
        }
        const std::string own = t->getSessionId();
        if (sessionId.empty() || own.empty() || own == sessionId) {
            names.push_back(t->getName(strip));
        }
    }
    return names;
}

}  // namespace

// The lock is held through construction, so two first callers cannot both build a manager. It is
// not recursive: code run by the constructor must not call back here, and the exporter is handed a
// pointer instead.
TemplateManager& TemplateManager::getInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    auto& instance = holder();
    if (!instance) {
        instance = std::make_unique<TemplateManager>();
    }
    return *instance;
}

void TemplateManager::resetInstance() {
    // Declared outside the inner block, so the old manager is destroyed, and its files written,
    // after g_instanceLock is released. References from getInstance dangle from then on.
    std::unique_ptr<TemplateManager> old;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        old = std::move(holder());
    }
}

// Runs without m_lock, as no other thread can reach the object yet. It must not hold the lock
// around the whole body either: the export template at the end goes through addParameterTemplate,
// which locks m_lock itself.
TemplateManager::TemplateManager() {
    auto& settings = Configurator::instance();
    const auto path = [&](const char* key) { return settings.getPathFromConfig(key); };
    initializeInternalSessionID();
    // Built-in fields go in before the definition files are read. If a file defines the same key,
    // BasicFieldParser finds it taken and adds its parameters to the built-in object instead of
    // registering a plain one.
    loadAdvancedBasicFields();
    const std::string fields = path(cst::BASIC_FIELDS_DIR_CONF_KEY);
    if (loadFieldDefinitions(fields, m_basic_fields, 0) == 0) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load basic fields from: '{}' : cfg key '{}'", fields,
                        cst::BASIC_FIELDS_DIR_CONF_KEY);
    }
    const std::string modem = path(cst::BASIC_MODEM_DIR_CONF_KEY);
    if (loadFieldDefinitions(modem, m_basic_modem, 1) == 0) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load basic modem from: '{}' : cfg key '{}'", modem,
                        cst::BASIC_MODEM_DIR_CONF_KEY);
    }
    // The hiding and the default values act on keys found in the map and pass over missing ones,
    // so before the field files are read they would quietly have no effect.
    loadCustomSignalBasicFields();
    loadCustomDefaultValues();
    TemplateParser parser;
    const std::string templates = path(cst::TEMPLATES_DIR_CONF_KEY);
    // Parameter and modem templates share m_templates; what differs is their type and the registry
    // their names are resolved in.
    if (!parser.loadTemplates(templates, m_templates, m_basic_fields, Template::ettParameter)) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load templates from: '{}' : cfg key '{}'", templates,
                        cst::TEMPLATES_DIR_CONF_KEY);
    }
    const std::string modemTemplates = path(cst::MODEM_TEMPLATES_DIR_CONF_KEY);
    if (!parser.loadTemplates(modemTemplates, m_templates, m_basic_modem, Template::ettModem)) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load templates from: '{}' : cfg key '{}'", modemTemplates,
                        cst::MODEM_TEMPLATES_DIR_CONF_KEY);
    }
    loadAdvancedBasicMessages();
    const std::string messages = path(cst::BASIC_MESSAGES_FILE_CONF_KEY);
    if (!BasicMessageParser::loadBasicMessages(messages, m_basic_messages)) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load basic messages from: '{}' : cfg key '{}'", messages,
                        cst::BASIC_MESSAGES_FILE_CONF_KEY);
    }
    loadAdvancedMessageTemplates();
    const std::string messageTemplates = path(cst::MESSAGE_TEMPLATES_DIR_CONF_KEY);
    if (!parser.loadTemplates(messageTemplates, m_message_templates, m_basic_messages, Template::ettMessage)) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load message templates from: '{}' : cfg key '{}'", messageTemplates,
                        cst::MESSAGE_TEMPLATES_DIR_CONF_KEY);
    }
    const std::string sets = path(cst::BASIC_MESSAGE_SET_FILE_CONF_KEY);
    if (!parser.loadMessageSetsFromFile(sets, m_message_templates, m_basic_messages)) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load templates from: '{}' : cfg key '{}'", sets,
                        cst::BASIC_MESSAGE_SET_FILE_CONF_KEY);
    }
    // Users come back before the export template is added: that add first drops templates of
    // sessions that isUserActive does not report as active.
    UserManagement::instance()->setUserFile(path(cst::USER_PERSISTENT_CONF_KEY));
    UserManagement::instance()->restoreUserFromFile();
    const std::string params = path(cst::TEMPLATE_PARAMETER_PERSISTENT_CONF_KEY);
    m_serializer.setTemplateParameterFile(params);
    if (!m_serializer.restoreParameterTemplate(m_templates, m_basic_fields)) {
        zek::log::fatal(ZEK_LOG_LOC, "No persistent template parameter file found '{}' : cfg key '{}'", params,
                        cst::TEMPLATE_PARAMETER_PERSISTENT_CONF_KEY);
    }
    const std::string stored = path(cst::TEMPLATE_MESSAGE_PERSISTENT_CONF_KEY);
    m_serializer.setTemplateMessageFile(stored);
    if (!m_serializer.restoreMessageTemplate(m_message_templates, m_basic_messages)) {
        zek::log::fatal(ZEK_LOG_LOC, "No persistent template parameter file found '{}' : cfg key '{}'", stored,
                        cst::TEMPLATE_MESSAGE_PERSISTENT_CONF_KEY);
    }
    const std::string events = path(cst::FREE_EVENT_PERSISTENT_CONF_KEY);
    m_serializer.setFreeEventFile(events);
    // Has to follow loadCustomDefaultValues: the defaults would otherwise replace the stored event
    // values.
    if (!m_serializer.restoreFreeEvent(m_basic_fields)) {
        zek::log::fatal(ZEK_LOG_LOC, "No persistent Free Event file found '{}' : cfg key '{}'", events,
                        cst::FREE_EVENT_PERSISTENT_CONF_KEY);
    }
    buildAndLoadExportTemplate();
    m_initialized = true;
    // The counts the configuration API lists: hidden objects apart.
    const auto visible = [](const TBasicObjectMap& map) { return visibleKeys(map).size(); };
    // Hidden is worked out as total less visible, so a null entry counts as hidden: 10 entries
    // with 7 visible show as 7 and 3 more hidden.
    zek::log::info(ZEK_LOG_LOC,
                   "Definitions loaded: {} basic fields, {} basic modem settings, {} basic messages ({} more hidden), "
                   "{} parameter and modem templates, {} message templates",
                   visible(m_basic_fields), visible(m_basic_modem), visible(m_basic_messages),
                   m_basic_fields.size() + m_basic_modem.size() + m_basic_messages.size() - visible(m_basic_fields) -
                       visible(m_basic_modem) - visible(m_basic_messages),
                   m_templates.size(), m_message_templates.size());
}

// Each save is tried even when one before it failed, since the data in memory is about to go; a
// failure is only logged.
TemplateManager::~TemplateManager() {
    UserManagement::instance()->saveUserToFile();
    UniqueLock lock(m_lock);
    if (!m_serializer.saveFreeEvent(m_basic_fields)) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to save the Free Event data");
    }
    if (!m_serializer.saveParameterTemplate()) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to save the parameter templates data");
    }
    if (!m_serializer.saveMessageTemplate()) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to save the message templates data");
    }
    zek::log::info(ZEK_LOG_LOC, "done cleanup");
}

// The id stands for the program's own session: it owns the export template and is exempt from
// forgetEndedSessionsLocked, so it must exist before buildAndLoadExportTemplate. The log line
// leaves the value out.
void TemplateManager::initializeInternalSessionID() {
    AuthTicket ticket(Configurator::instance().get_cookie_secret());
    if (!ticket.valid()) {
        zek::log::error(ZEK_LOG_LOC, "No random bytes for the internal session id");
    }
    ticket.generateToken(cst::USER_GROUP_SADMIN, m_internal_session_id);
    zek::log::trace(ZEK_LOG_LOC, "Internal session id generated");
}

// Returns the number of files read, not of fields, and the constructor treats 0 as failure. An
// empty path, a missing one and a directory without a loadable file all give 0.
int TemplateManager::loadFieldDefinitions(const std::string& path, TBasicObjectMap& map, int kind) {
    if (path.empty()) {
        return 0;
    }
    std::error_code ec;
    std::vector<std::string> files;
    if (stdfs::is_directory(path, ec)) {
        files = BasicMessageParser::definitionFiles(path);
    } else if (stdfs::is_regular_file(path, ec)) {
        files.push_back(path);
    }
    int count = 0;
    BasicFieldParser parser;
    for (const auto& file : files) {
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        // One file that does not load is passed over and the others still count: of 3 files with 1
        // broken, 2 is returned.
        if (!zek::loadStartXml(doc, file) || doc.RootElement() == nullptr) {
            continue;
        }
        if (kind == 0) {
            parser.parse<BasicField, BasicFieldParam>(doc.RootElement(), map, 0);
        } else {
            parser.parse<BasicModem, BasicModemParam>(doc.RootElement(), map, 1);
        }
        ++count;
    }
    return count;
}

// The built-in fields (administrator password, antenna, flash memory, caster source table and
// monitor, BeiDou satellites) come with the receiver message decoders.
void TemplateManager::loadAdvancedBasicFields() {
    m_basic_fields.emplace("Receiver/AdminPassword", std::make_shared<AdminPassword>());
    m_basic_fields.emplace("Receiver/DefaultAntenna", std::make_shared<DefaultAntenna>());
    m_basic_fields.emplace("Receiver/FlashMemoryTotalBytes", std::make_shared<FlashMemoryTotalBytes>());
    m_basic_fields.emplace("Receiver/FlashMemoryAvailBytes", std::make_shared<FlashMemoryAvailBytes>());
    m_basic_fields.emplace("Receiver/Port/Ntrip/Client/SourceTable", std::make_shared<NtripSourceTable>());
    m_basic_fields.emplace("Receiver/Satellites/BeiDou/Satellites/Pos/All", std::make_shared<BeidouUsedSatellites>());
    std::string host;
    Configurator::instance().get_string(cst::TOLK_IP_CONF_KEY, host, cst::DEFAULT_TOLK_IP);
    // The caster monitors share one host, read once with DEFAULT_TOLK_IP as the fallback. It is
    // set before the object enters the map, so no monitor is registered without it.
    const auto monitor = [&](const char* key, std::shared_ptr<ntrip::caster::monitor::AbstractBase> object) {
        object->setHost(host);
        m_basic_fields.emplace(key, std::move(object));
    };
    monitor("Receiver/Ntrip/Caster/Monitor/Clients", std::make_shared<ntrip::caster::monitor::Clients>());
    monitor("Receiver/Ntrip/Caster/Monitor/Servers", std::make_shared<ntrip::caster::monitor::Servers>());
    monitor("Receiver/Ntrip/Caster/Monitor/Statistics", std::make_shared<ntrip::caster::monitor::Statistics>());
}

void TemplateManager::loadCustomSignalBasicFields() {
    // Each plain signal field is hidden and a more specific one registered beside it under a key
    // of its own. Hiding, unlike erasing, keeps the old key alive for lookups.
    hideBasicField("Receiver/Satellites/Lock/GPS/L1C");
    m_basic_fields.emplace("Receiver/Satellites/Lock/GPS/L1CD",
                           std::make_shared<HiddenSignalField>("/par/lock/gps/l1c", 2, 1, std::vector<bool>{}));
    hideBasicField("Receiver/Satellites/Lock/GPS/L5");
    m_basic_fields.emplace("Receiver/Satellites/Lock/GPS/L5Q",
                           std::make_shared<GpsL5Q>("/par/lock/gps/l5", 2, 1, std::vector<bool>{}));
    hideBasicField("Receiver/Satellites/Lock/Galileo/E6");
    // E6 is hidden on this model as well, but gets no E6B beside it.
    if (Configurator::instance().get_receiver_model() != cst::STELLAN_TARN) {
        m_basic_fields.emplace("Receiver/Satellites/Lock/Galileo/E6B",
                               std::make_shared<GalileoE6B>("/par/lock/galileo/E6", 3, 1, std::vector<bool>{}));
    }
    hideBasicField("Receiver/Satellites/Lock/QZSS/L1C");
    m_basic_fields.emplace("Receiver/Satellites/Lock/QZSS/L1CD",
                           std::make_shared<QzssL1CD>("/par/lock/qzss/l1c", 2, 1, std::vector<bool>{}));
    hideBasicField("Receiver/Satellites/Lock/QZSS/L5");
    m_basic_fields.emplace("Receiver/Satellites/Lock/QZSS/L5Q",
                           std::make_shared<QzssL5Q>("/par/lock/qzss/l5", 2, 1, std::vector<bool>{}));
}

void TemplateManager::loadCustomDefaultValues() {
    const std::string board = Configurator::instance().get_board_model();
    // Both antenna names are 20 characters long, with NONE starting at the 17th, so the run of
    // blanks in the first belongs to the value.
    const std::string antenna =
        board.compare(0, 3, "KVX") == 0 && board.size() >= 3 ? "ORSTELMAR       NONE" : "ZEKSTELLAN_QUOR NONE";
    const std::pair<const char*, std::string> values[] = {
        {"Receiver/Events/_ANT", antenna}, {"Receiver/Events/_DSC", ""},      {"Receiver/Events/_ANH", "0.0"},
        {"Receiver/Events/_SIT", ""},      {"Receiver/Events/_DYM", "STATIC"}, {"Receiver/Events/AutoSend", "false"}};
    // Fields the definition files did not bring are skipped rather than created.
    for (const auto& [key, value] : values) {
        const auto found = m_basic_fields.find(key);
        if (found != m_basic_fields.end() && found->second) {
            found->second->setValue(value);
        }
    }
}

void TemplateManager::loadAdvancedBasicMessages() {
    const std::pair<const char*, std::shared_ptr<TBasicObject>> decoders[] = {
        {"ModernizedSignalToNoise", std::make_shared<ModernizedSignalToNoiseBasicMessage>()},
        {"LBandStatusOfService", std::make_shared<lband::S1Message>()},
        {"LBandSubscriptionOfService", std::make_shared<lband::S2Message>()},
        {"LBandTrackingInformation", std::make_shared<lband::LBMessage>()},
        {"DataLinkInformation", std::make_shared<DataLinkMessage>()},
        {"TextInformation", std::make_shared<TextMessage>()},
        {"BT/LinkStatus", std::make_shared<bt::BsMessage>()},
        {"BT/DeviceDiscoveryResult", std::make_shared<bt::BDMessage>()},
        {"BT/ServiceDiscoveryResult", std::make_shared<bt::SDMessage>()},
        {"BT/Event", std::make_shared<bt::BEMessage>()},
        {"ReferenceStationParam", std::make_shared<RefStationMessage>()},
        {"L2PseudorangeSmoothingCorrections", std::make_shared<L2PseudorangeSmoothingCorrectionsMessage>()},
        {"L1PseudorangeSmoothingCorrections", std::make_shared<PseudorangeSmoothingCorrectionsMessage>()},
        {"L1CAPseudorangeSmoothingCorrections", std::make_shared<L1PseudorangeSmoothingCorrectionsMessage>()},
        {"BeiDouRawNavigationData", std::make_shared<BeiDouRawNavigationDataMessage>()},
        {"IrnssL5SpsRawBitStream", std::make_shared<IrnssL5SpsRawBitStreamMessage>()},
        {"GalileoCommercialServiceNavigationData", std::make_shared<GalileoCommercialServiceNavigationDataMessage>()},
        {"ModernizedRawMeasurements", std::make_shared<ModernizedRawMeasurementsMessage>()},
        {"ModernizedRawMeasurementsRX", std::make_shared<ModernizedRawMeasurementsMessageRX>()},
        {"GPSL2CGlonassL2CAPseudorangeSmoothingCorrections",
         std::make_shared<GPSL2CGlonassL2CAPseudorangeSmoothingCorrectionsMessage>()},
        {"SbasRawDataMessage", std::make_shared<SbasRawDataMessage>()},
        {"GlonassNavData", std::make_shared<GlonassRawNavDataMessage>()},
        {"GpsRawNavData", std::make_shared<GpsRawNavDataMessage>()},
        {"SpoofingData", std::make_shared<SpoofingData>()},
    };
    // The table holds the names without their common prefix: "BT/Event" is registered as
    // "Calder/BT/Event". A name already in the map would keep its first decoder, since emplace
    // does not overwrite.
    for (const auto& [name, decoder] : decoders) {
        m_basic_messages.emplace(std::string("Calder/") + name, decoder);
    }
}

// The registry at this step holds the message definitions too: the satellite list takes its
// per-satellite messages from it.
void TemplateManager::loadAdvancedMessageTemplates() {
    // Each name is given twice, to the template and as its map key. The two have to stay the same,
    // as name lists show getName while lookups go by the key.
    const std::pair<const char*, std::shared_ptr<Template>> computed[] = {
        {"/calder/elevationTrend", ElevationTrendTemplate::constructTemplate("/calder/elevationTrend")},
        {"/calder/satelliteList", SatelliteListTemplate::constructTemplate("/calder/satelliteList", m_basic_messages)},
        {"/calder/position", CalderPositionTemplate::constructTemplate("/calder/position")},
        {"/calder/dateTime", DateTimeTemplate::constructTemplate("/calder/dateTime")},
        {"/calder/almanacs", AlmanacTemplate::constructTemplate("/calder/almanacs")},
        {"/calder/spectrumAnalyzer", AnalyzerTemplate::constructTemplate("/calder/spectrumAnalyzer")},
    };
    for (const auto& [name, made] : computed) {
        m_message_templates.emplace(name, made);
    }
}

// Makes the export template as JSON text and adds it like one sent by a session, under the
// internal id and for the administrator group. It thereby passes the same size, name and reference
// checks.
void TemplateManager::buildAndLoadExportTemplate() {
    ExportTemplateManager exporter(this);
    const std::string file = Configurator::instance().getPathFromConfig(cst::EXPORT_FIELDS_JSON_FILE_KEY);
    TDocument doc;
    TValue value;
    exporter.createExportTemplateJsonFromFile(file, getInternalSessionID(), doc, value);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    value.Accept(writer);
    SRefusal why;
    // addSessionTemplate takes the entries out of the map again when the save fails, so the
    // fallback has to parse the text anew. Refusals with other codes leave the export template
    // out.
    if (!addParameterTemplate(out.GetString(), Permission::epgAdmin, getInternalSessionID(), &why) &&
        why.code == 500) {
        // Made again at every start: a store file that cannot be written must not take the export away.
        TemplateParser parser;
        // Goes straight to the map without the store or m_lock, which is possible only because
        // construction is still under way.
        parser.loadTemplatesFromJsonStr(out.GetString(), Template::ettParameter, m_templates, m_basic_fields,
                                        Permission::epgAdmin, getInternalSessionID());
    }
    zek::log::info(ZEK_LOG_LOC, "Build and load export tempalte: DONE");
}

// For callers that expect the key to exist: a miss is logged as an error. findBasicField is the
// quiet form.
std::shared_ptr<TBasicObject> TemplateManager::getBasicField(const std::string& key) const {
    auto found = findBasicField(key);
    if (!found) {
        zek::log::error(ZEK_LOG_LOC, "Cannot find key in basic fields map: {}", key);
    }
    return found;
}

// The lock covers the lookup alone; the returned pointer keeps the object alive, and work on the
// object runs unlocked.
std::shared_ptr<TBasicObject> TemplateManager::findBasicField(const std::string& key) const {
    SharedLock lock(m_lock);
    return find(m_basic_fields, key);
}

std::shared_ptr<TBasicObject> TemplateManager::getBasicMessage(const std::string& key) const {
    SharedLock lock(m_lock);
    auto found = find(m_basic_messages, key);
    if (!found) {
        zek::log::error(ZEK_LOG_LOC, "Cannot find key in basic messages map: {}", key);
    }
    return found;
}

std::shared_ptr<TBasicObject> TemplateManager::getBasicModem(const std::string& key) const {
    SharedLock lock(m_lock);
    return find(m_basic_modem, key);
}

// Takes the key as stored, session prefix included, and does not ask whose template it is.
std::shared_ptr<Template> TemplateManager::getTemplate(const std::string& name) const {
    SharedLock lock(m_lock);
    auto found = find(m_templates, name);
    if (!found) {
        zek::log::error(ZEK_LOG_LOC, "Cannot find key in templates map: {}", name);
    }
    return found;
}

// The plain name wins over the session's own template of that name. A miss on the plain name is
// logged before the second try, so an error line does not mean that the call failed. The lock is
// taken anew for each try.
std::shared_ptr<Template> TemplateManager::getTemplate(const std::string& name, const std::string& sessionId) const {
    auto found = getTemplate(name);
    return found ? found : getTemplate(Template::addSessionId(sessionId, name));
}

std::shared_ptr<Template> TemplateManager::getMessageTemplate(const std::string& name) const {
    SharedLock lock(m_lock);
    auto found = find(m_message_templates, name);
    if (!found) {
        zek::log::error(ZEK_LOG_LOC, "Cannot find key in message templates map: {}", name);
    }
    return found;
}

std::shared_ptr<Template> TemplateManager::getMessageTemplate(const std::string& name,
                                                              const std::string& sessionId) const {
    auto found = getMessageTemplate(name);
    return found ? found : getMessageTemplate(Template::addSessionId(sessionId, name));
}

// Gives the first template, in map order, whose compare accepts the messages; out is left
// untouched when none does.
bool TemplateManager::searchMessageTemplate(const std::vector<std::shared_ptr<BasicMessage>>& messages,
                                            std::shared_ptr<Template>& out) const {
    SharedLock lock(m_lock);
    for (const auto& [name, t] : m_message_templates) {
        if (t && t->compare(messages)) {
            out = t;
            return true;
        }
    }
    return false;
}

// Modem templates are looked for among the parameter templates, where the constructor puts them.
// Another type has no map and gives false.
bool TemplateManager::templateIsPresent(const std::string& name, int type) const {
    SharedLock lock(m_lock);
    const TTemplateMap* map = type == Template::ettParameter || type == Template::ettModem ? &m_templates
                              : type == Template::ettMessage                            ? &m_message_templates
                                                                                        : nullptr;
    // The leading slash is optional: "k" finds "k" as well as "/k".
    return map != nullptr && (map->count(name) != 0 || map->count("/" + name) != 0);
}

// The session form is put together without a slash before name, so name has to bring its own: "/k"
// in session S becomes "/S/k".
bool TemplateManager::templateIsPresent(const std::string& name, const std::string& sessionId, int type) const {
    return templateIsPresent(name, type) || templateIsPresent("/" + sessionId + name, type);
}

std::vector<std::string> TemplateManager::getTemplatesNames(int type, const std::string& sessionId, bool strip) const {
    return type == Template::ettParameter ? getParameterTemplatesNames(sessionId, strip)
                                          : getMessageTemplatesNames(sessionId, strip);
}

std::vector<std::string> TemplateManager::getParameterTemplatesNames(const std::string& sessionId, bool strip) const {
    SharedLock lock(m_lock);
    return templateNames(m_templates, sessionId, strip);
}

std::vector<std::string> TemplateManager::getMessageTemplatesNames(const std::string& sessionId, bool strip) const {
    SharedLock lock(m_lock);
    return templateNames(m_message_templates, sessionId, strip);
}

std::vector<std::string> TemplateManager::getBasicFieldsNames() const {
    SharedLock lock(m_lock);
    return visibleKeys(m_basic_fields);
}

std::vector<std::string> TemplateManager::getBasicMessagesNames() const {
    SharedLock lock(m_lock);
    return visibleKeys(m_basic_messages);
}

std::vector<std::string> TemplateManager::getBasicModemNames() const {
    SharedLock lock(m_lock);
    return visibleKeys(m_basic_modem);
}

bool TemplateManager::addTemplate(const std::string& json, std::uint16_t creatorGroup,
                                  const std::string& sessionId, int type, SRefusal* refusal) {
    switch (type) {
        case Template::ettParameter:
            return addParameterTemplate(json, creatorGroup, sessionId, refusal);
        case Template::ettModem:
            return addModemTemplate(json, creatorGroup, sessionId, refusal);
        case Template::ettMessage:
            return addMessageTemplate(json, creatorGroup, sessionId, refusal);
        default:
            return false;
    }
}

// The common path of the add functions: forget ended sessions, ask the store for room, parse into
// the live map, check cycles and growth, then save. A false result without a reason in refusal is
// possible, for instance when the parser returns no name.
bool TemplateManager::addSessionTemplate(const std::string& json, std::uint16_t creatorGroup,
                                         const std::string& sessionId, Template::ETemplateType type,
                                         SRefusal* refusal) {
    // Held to the end: readers must not see the entries that the parser puts into the live map
    // before the checks and the save have passed.
    UniqueLock lock(m_lock);
    // The room of sessions that ended is free again.
    forgetEndedSessionsLocked();
    const bool message = type == Template::ettMessage;
    // Refused before the parser builds anything of it.
    if (!(message ? m_serializer.admitsMessageTemplate(json.size(), sessionId, refusal)
                  : m_serializer.admitsParameterTemplate(json.size(), sessionId, refusal))) {
        return false;
    }
    auto& templates = message ? m_message_templates : m_templates;
    auto& basics = message ? m_basic_messages : type == Template::ettModem ? m_basic_modem : m_basic_fields;
    TemplateParser parser;
    // The keys this parse put into the map; later refusals undo exactly these with removeTemplate.
    std::vector<std::string> inserted;
    // What the template makes once read counts with its text, and reading stops at the bound.
    TemplateParser::SCost cost;
    // Unsigned arithmetic: the text must not be longer than the bound here, or the limit would
    // wrap to a huge number. With a bound of, say, 1000, a text of 300 bytes leaves 700 for what
    // it makes.
    cost.limit = TemplateSerializer::kMaxTemplateBytes - json.size();
    const std::string name = parser.loadTemplatesFromJsonStr(json, type, templates, basics, creatorGroup,
                                                             sessionId, &inserted, &cost);
    if (cost.over()) {
        if (refusal != nullptr)
            *refusal = TemplateSerializer::tooLarge();
        return false;
    }
    if (!cost.taken.empty()) {
        if (refusal != nullptr) {
            std::string shown = cost.taken;
            // "/S/k" is shown as "/k". The test includes the second slash but the erase does not,
            // so the name keeps its leading one.
            if (shown.rfind("/" + sessionId + "/", 0) == 0)
                shown.erase(0, sessionId.size() + 1);
            *refusal = {409, "Template name taken: " + shown};
        }
        return false;
    }
    if (name.empty()) {
        return false;
    }
    // The templates that name it by reference count what it makes at the next start, which reads
    // them again: an add that would make one pass its bound there is refused now.
    std::string plainName = name;
    if (plainName.rfind("/" + sessionId + "/", 0) == 0)
        plainName.erase(0, sessionId.size() + 1);
    // The new text is passed in because the store does not hold it yet. The parser has already
    // filled the map, so a refusal from here on has to take the entries out.
    if (const std::string cycle = referenceCycle(type, sessionId, plainName, json); !cycle.empty()) {
        parser.removeTemplate(templates, inserted);
        if (refusal != nullptr)
            *refusal = {409, "Template names itself through stored templates: " + cycle};
        return false;
    }
    const std::string referrer = overgrownReferrer(templates, basics, type, sessionId, plainName);
    if (!referrer.empty()) {
        parser.removeTemplate(templates, inserted);
        if (refusal != nullptr)
            *refusal = {409, "Named by a stored template that would pass " +
                                 std::to_string(TemplateSerializer::kMaxTemplateBytes) +
                                 " bytes: " + referrer};
        return false;
    }
    bool added = false;
    if (message) {
        added = m_serializer.addMessageTemplate(name, creatorGroup, json, sessionId, refusal, cost.bytes);
    } else {
        // The plain name is the one without "/S", wherever that stands in the name. If a template
        // is already held under it, the add fails before the store is touched; getTemplate would
        // find that one first.
        std::string plain = name;
        const auto at = plain.find("/" + sessionId);
        if (at != std::string::npos) {
            plain.erase(at, sessionId.size() + 1);
        }
        added = templates.count(plain) == 0 &&
                m_serializer.addParameterTemplate(name, creatorGroup, json, sessionId, refusal, cost.bytes);
    }
    // A refused template leaves the map at once.
    if (!added) {
        parser.removeTemplate(templates, inserted);
    }
    return added;
}

namespace {

// The template paths a body names ("/k" or "/k/L", without the session's prefix).
void namedPaths(const cJSON* node, const std::string& sessionId, std::vector<std::string>& out) {
    // Siblings are followed by the loop, children by the recursion; a null node ends both. Only
    // string values are looked at, not member names. In session S, "#/template/S/k/L" is cut to
    // "S/k/L", then "k/L", and listed as "/k/L".
    static const std::string kReference = "#/template/";
    for (; node != nullptr; node = node->next) {
        if (cJSON_IsString(node) && node->valuestring != nullptr) {
            std::string text = node->valuestring;
            if (text.rfind(kReference, 0) == 0) {
                text.erase(0, kReference.size());
                if (!sessionId.empty() && text.rfind(sessionId + "/", 0) == 0)
                    text.erase(0, sessionId.size() + 1);
                out.push_back("/" + text);
            }
        }
        namedPaths(node->child, sessionId, out);
    }
}

std::vector<std::string> namedPaths(const std::string& json, const std::string& sessionId) {
    std::vector<std::string> out;
    // Text that cJSON cannot parse gives a null root and so an empty list; cJSON_Delete accepts
    // null.
    cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
    namedPaths(root, sessionId, out);
    cJSON_Delete(root);
    return out;
}

}  // namespace

// Searches the session's stored templates for a way from the new one back to itself. Returns the
// path as text, such as "/a -> /b -> /a", or an empty string when there is none.
std::string TemplateManager::referenceCycle(Template::ETemplateType type, const std::string& sessionId,
                                            const std::string& name, const std::string& json) const {
    const auto& store =
        type == Template::ettMessage ? m_serializer.messageStore() : m_serializer.parameterStore();
    // The session's stored templates by their plain names.
    std::map<std::string, const std::string*> bodies;
    const std::string prefix = "/" + sessionId;
    for (const auto& [key, stored] : store) {
        // Pointers into the store spare copies of the bodies; they hold because the store is not
        // changed during the search. The key "/S/k" is filed as "/k".
        if (stored.sessionId == sessionId && key.rfind(prefix + "/", 0) == 0)
            bodies.emplace(key.substr(prefix.size()), &stored.body);
    }
    // The template a path lies in: the path itself, or one of its parents.
    const auto owner = [&](const std::string& path) -> std::string {
        // Cuts one part off at a time: "/k/L" is tried, then "/k". Each path starts with a slash,
        // put there by namedPaths, so rfind finds one until the text is empty; without it erase
        // would throw.
        for (std::string at = path; !at.empty(); at.erase(at.rfind('/'))) {
            if (at == name || bodies.count(at) != 0)
                return at;
        }
        return {};
    };
    // Breadth first from the new template; each stored one is looked at once.
    std::map<std::string, std::string> from;  // a reached template, and the one that named it
    std::vector<std::string> pending{name};
    // By index, and with current as a copy: push_back below may move the vector's elements and
    // would leave iterators and references dangling.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::string current = pending[i];
        // The at call cannot fail: a queued name is either the new template or a key of bodies,
        // since owner gives no other name.
        const std::string& body = current == name ? json : *bodies.at(current);
        for (const std::string& path : namedPaths(body, sessionId)) {
            const std::string target = owner(path);
            if (target.empty() || (target == name && current == name)) {
                continue;  // a shipped template, or its own list (refused as too large)
            }
            if (target == name) {
                // Follows from back to the new template, then prints in reverse. If /a names /b,
                // /b names /c and /c names /a, current is /c, chain holds /a, /c, /b, /a and the
                // text reads "/a -> /b -> /c -> /a".
                std::vector<std::string> chain{name, current};
                for (std::string at = current; at != name; at = from.at(at))
                    chain.push_back(from.at(at));
                std::string shown;
                for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                    shown += (shown.empty() ? "" : " -> ") + *it;
                return shown;
            }
            // emplace succeeds only the first time a template is reached, which keeps a loop among
            // stored templates from running on for ever.
            if (from.emplace(target, current).second)
                pending.push_back(target);
        }
    }
    return {};
}

// Finds stored templates of the session that name the new one, directly or through others, and
// parses each again to see whether it still fits the bound. Returns the plain name of the first
// that does not, or an empty string. The new template has to be in templates already.
std::string TemplateManager::overgrownReferrer(const TTemplateMap& templates, TBasicObjectMap& basics,
                                               Template::ETemplateType type, const std::string& sessionId,
                                               const std::string& name) const {
    const bool message = type == Template::ettMessage;
    const auto& store = message ? m_serializer.messageStore() : m_serializer.parameterStore();
    // A reference names a template, or a list in it, with or without the session's prefix.
    const auto names = [&](const std::string& body, const std::string& plain) {
        for (const std::string& target : {"#/template" + plain, "#/template/" + sessionId + plain}) {
            for (auto at = body.find(target); at != std::string::npos; at = body.find(target, at + 1)) {
                // The next character must end the name: "#/template/k2" does not name "/k", while
                // "#/template/k/L" does.
                const char next = at + target.size() < body.size() ? body[at + target.size()] : '\0';
                if (next == '"' || next == '/')
                    return true;
            }
        }
        return false;
    };
    std::vector<std::string> named{name};
    std::vector<const TemplateSerializer::TStore::value_type*> pending;
    for (const auto& entry : store) {
        if (entry.second.sessionId == sessionId && entry.first != "/" + sessionId + name)
            pending.push_back(&entry);
    }
    std::unique_ptr<TTemplateMap> scratch;
    TemplateParser parser;
    // Repeats until a pass finds nothing new, because the store's order need not follow the
    // references. If /b names /c and /c names the new /a, the first pass skips /b and takes /c,
    // the second takes /b. Each one taken leaves pending, so the loop ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = pending.begin(); it != pending.end();) {
            const std::string& key = (*it)->first;
            const auto& stored = (*it)->second;
            if (std::none_of(named.begin(), named.end(),
                             [&](const auto& n) { return names(stored.body, n); })) {
                ++it;
                continue;
            }
            // Copied only once a referrer turns up. The copy takes the trial entries, so the live
            // map keeps what it had.
            if (!scratch)
                scratch = std::make_unique<TTemplateMap>(templates);
            // Read again beside the new template, as at a start: its own names go first.
            for (auto t = scratch->begin(); t != scratch->end();) {
                // With its old names still there, the parser could report them as taken.
                t = t->first == key || t->first.find(key + "/") != std::string::npos ? scratch->erase(t)
                                                                                     : ++t;
            }
            TemplateParser::SCost cost;
            // min keeps the unsigned subtraction from wrapping when a stored body is longer than
            // the bound: the limit is then 0.
            cost.limit = TemplateSerializer::kMaxTemplateBytes -
                         std::min(stored.body.size(), TemplateSerializer::kMaxTemplateBytes);
            parser.loadTemplatesFromJsonStr(stored.body, type, *scratch, basics, stored.creator, sessionId,
                                            nullptr, &cost);
            // Cuts off "/S", so "/S/k" becomes "/k", the form in which the other bodies are
            // searched for it.
            std::string plain = key.substr(sessionId.size() + 1);
            if (cost.over())
                return plain;
            named.push_back(std::move(plain));
            it = pending.erase(it);
            grew = true;
        }
    }
    return {};
}

bool TemplateManager::addParameterTemplate(const std::string& json, std::uint16_t creatorGroup,
                                           const std::string& sessionId, SRefusal* refusal) {
    // The log gets UserManagement::reference of the session in place of the id itself.
    zek::log::trace(ZEK_LOG_LOC, "addParameterTemplate: {} bytes, group {}, session {}", json.size(),
                    creatorGroup, UserManagement::reference(sessionId));
    return addSessionTemplate(json, creatorGroup, sessionId, Template::ettParameter, refusal);
}

bool TemplateManager::addModemTemplate(const std::string& json, std::uint16_t creatorGroup,
                                       const std::string& sessionId, SRefusal* refusal) {
    zek::log::trace(ZEK_LOG_LOC, "addModemTemplate: {} bytes, group {}, session {}", json.size(),
                    creatorGroup, UserManagement::reference(sessionId));
    // Accepts only a body whose first member name contains "/modem/", as in "/modem/k"; later
    // members are not looked at. The chain of && keeps a null root or an empty object from being
    // followed. The outcome is copied into a bool because the tree is freed before it is used.
    cJSON* root = zek::parseCJson(json);
    const bool modem = root != nullptr && cJSON_IsObject(root) && root->child != nullptr &&
                       root->child->string != nullptr &&
                       std::string(root->child->string).find("/modem/") != std::string::npos;
    cJSON_Delete(root);
    return modem && addSessionTemplate(json, creatorGroup, sessionId, Template::ettModem, refusal);
}

bool TemplateManager::addMessageTemplate(const std::string& json, std::uint16_t creatorGroup,
                                         const std::string& sessionId, SRefusal* refusal) {
    zek::log::trace(ZEK_LOG_LOC, "addMessageTemplate: {} bytes, group {}, session {}", json.size(),
                    creatorGroup, UserManagement::reference(sessionId));
    return addSessionTemplate(json, creatorGroup, sessionId, Template::ettMessage, refusal);
}

bool TemplateManager::removeTemplate(const std::string& name, int type, SRefusal* refusal) {
    if (type == Template::ettMessage) {
        return removeMessageTemplate(name, refusal);
    }
    if (type == Template::ettParameter || type == Template::ettModem) {
        return removeParameterTemplate(name, refusal);
    }
    return false;
}

// Lists, comma separated, the stored templates that name target or something below it, leaving out
// those in names, which are about to go. Templates of all sessions are searched.
std::string TemplateManager::storedUsersOf(bool message, const std::string& target,
                                           const std::vector<std::string>& names) const {
    const auto& store = message ? m_serializer.messageStore() : m_serializer.parameterStore();
    const auto within = [&](const std::string& path) {
        return path == target || path.rfind(target + "/", 0) == 0;
    };
    std::string users;
    for (const auto& [key, stored] : store) {
        if (std::find(names.begin(), names.end(), key) != names.end())
            continue;
        // A reference is looked up under its own session's names first, then as it stands.
        for (const std::string& path : namedPaths(stored.body, stored.sessionId)) {
            // A body of session S saying "#/template/k" gives the path "/k", which meets the
            // target "/S/k" through the first test and a target "/k" through the second.
            if (within("/" + stored.sessionId + path) || within(path)) {
                const std::string own = "/" + stored.sessionId + "/";
                // own is "/S/" and one less than its length is cut, so "/S/m" is shown as "/m".
                // The break lists a template once, however often it names the target.
                users += (users.empty() ? "" : ", ") +
                         (key.rfind(own, 0) == 0 ? key.substr(own.size() - 1) : key);
                break;
            }
        }
    }
    return users;
}

// The caller holds m_lock. The order is store first, map second: if the store file cannot be
// rewritten, the map still has its entries.
bool TemplateManager::removeSessionTemplates(TTemplateMap& templates, const std::string& name, bool message,
                                             SRefusal* refusal) {
    // A message template's sub-entries begin with its name; a parameter template's may stand deeper.
    const auto matches = [&](const std::string& key) {
        return key == name ||
               (message ? key.rfind(name + "/", 0) == 0 : key.find(name + "/") != std::string::npos);
    };
    // Gathered before anything is erased: the user check, the store and the map need the same full
    // list.
    std::vector<std::string> names;
    for (const auto& [key, t] : templates) {
        if (matches(key))
            names.push_back(key);
    }
    if (names.empty()) {
        return false;
    }
    // A start reads each stored template after those it names: one named by another stays.
    if (const std::string users = storedUsersOf(message, name, names); !users.empty()) {
        if (refusal != nullptr)
            *refusal = {409, "Template named by stored templates: " + users};
        return false;
    }
    SRefusal why;
    const bool deleted = message ? m_serializer.deleteMessageTemplates(names, &why)
                                 : m_serializer.deleteParameterTemplates(names, &why);
    // Kept whole when the store file could not lose them.
    if (!deleted && why.code != 0) {
        if (refusal != nullptr)
            *refusal = why;
        return false;
    }
    for (const auto& key : names) {
        const auto it = templates.find(key);
        // Logged before the erase, which ends the entry this line reads. The iterator is valid, as
        // names came from this map under the same lock.
        zek::log::info(ZEK_LOG_LOC,
                       message ? "Removing message template: {}" : "Removing parameter template: {}",
                       Template::shownName(key, it->second ? it->second->getSessionId() : std::string()));
        templates.erase(it);
    }
    return true;
}

// Takes the lock for outside callers; std::shared_mutex is not recursive, so addSessionTemplate,
// already holding it, uses the Locked form.
std::size_t TemplateManager::forgetEndedSessions() {
    UniqueLock lock(m_lock);
    return forgetEndedSessionsLocked();
}

std::size_t TemplateManager::forgetEndedSessionsLocked() {
    // Each session asked once: the maps hold a name for every entry of a template.
    std::map<std::string, bool> ended;
    const auto users = UserManagement::instance();
    // One predicate serves maps and store. Its answers are cached, so within one call a session
    // cannot count as active for the maps and as ended for the store.
    const auto isEnded = [&](const std::string& session) {
        // calder's own sessions never end.
        if (session.empty() || session == m_internal_session_id || session == cst::LINK_SESSION_ID) {
            return false;
        }
        const auto known = ended.find(session);
        if (known != ended.end()) {
            return known->second;
        }
        return ended.emplace(session, !users->isUserActive(session)).first->second;
    };
    std::size_t names = 0;
    for (TTemplateMap* templates : {&m_templates, &m_message_templates}) {
        for (auto it = templates->begin(); it != templates->end();) {
            if (it->second && isEnded(it->second->getSessionId())) {
                it = templates->erase(it);
                ++names;
            } else {
                ++it;
            }
        }
    }
    // May ask about sessions that have templates in the store only, and ended grows with them; the
    // count for the log is therefore taken afterwards.
    const auto forgotten = m_serializer.forgetSessions(isEnded);
    if (!forgotten.empty()) {
        const auto count = std::count_if(ended.begin(), ended.end(), [](const auto& e) { return e.second; });
        zek::log::info(ZEK_LOG_LOC, "Templates of {} ended sessions removed: {} templates", count,
                       forgotten.size());
    }
    return names;
}

bool TemplateManager::removeParameterTemplate(const std::string& name, SRefusal* refusal) {
    UniqueLock lock(m_lock);
    return removeSessionTemplates(m_templates, name, false, refusal);
}

bool TemplateManager::removeMessageTemplate(const std::string& name, SRefusal* refusal) {
    UniqueLock lock(m_lock);
    return removeSessionTemplates(m_message_templates, name, true, refusal);
}

// Sets the value and writes the events file as one step under m_eventLock, so two callers cannot
// mix their values. field must not be null. An object outside m_basic_fields gets its value
// without a write and counts as success.
bool TemplateManager::storeFreeEvent(TBasicObject* field, const std::string& value) {
    std::lock_guard<std::mutex> guard(m_eventLock);
    const std::string previous = field->getValue();
    field->setValue(value);
    const bool held = std::any_of(m_basic_fields.begin(), m_basic_fields.end(),
                                  [&](const auto& entry) { return entry.second.get() == field; });
    if (held && !m_serializer.saveFreeEvent(m_basic_fields)) {
        // The save failed: the old value comes back, so the field does not keep a value its caller
        // was told is not stored.
        field->setValue(previous);
        return false;
    }
    return true;
}

std::string TemplateManager::describeTemplate(const std::string& name, const std::string& sessionId, int type) {
    return type == Template::ettParameter || type == Template::ettModem ? describeParameterTemplate(name, sessionId)
                                                                        : describeMessageTemplate(name, sessionId);
}

std::string TemplateManager::describeParameterTemplate(const std::string& name, const std::string& sessionId) {
    UniqueLock lock(m_lock);
    return m_serializer.describeParameterTemplate(name, sessionId);
}

std::string TemplateManager::describeMessageTemplate(const std::string& name, const std::string& sessionId) {
    UniqueLock lock(m_lock);
    return m_serializer.describeMessageTemplate(name, sessionId);
}

// An unknown key gives an empty list and leaves errorText as it was. getTOLKString runs without
// m_lock; object keeps the field alive meanwhile. The tag it is handed is not passed on.
std::vector<std::string> TemplateManager::getTOLK(TBasicObject::ECommandType command, const std::string& key,
                                                  const std::string& value, const std::string& requestBody,
                                                  std::string& errorText) {
    const auto object = findBasicField(key);
    if (!object) {
        return {};
    }
    std::string tag;
    return object->getTOLKString(command, object->getName(), value, requestBody, tag, errorText, "", "", "");
}

std::vector<std::string> TemplateManager::getBasicFieldsCommandOfDefMsgSet() const {
    SharedLock lock(m_lock);
    std::vector<std::string> commands;
    for (const auto& [key, object] : m_basic_fields) {
        // For fields from definition files the number comes from the Alt attribute; only 1 puts a
        // field's command into the list.
        if (object && object->getAlt() == 1) {
            commands.push_back(object->getTOLKCommand());
        }
    }
    return commands;
}

// The lock is shared because the maps gain and lose no entries; only the objects in them change.
// Templates are not touched.
void TemplateManager::cleanCache() {
    SharedLock lock(m_lock);
    for (const auto* map : {&m_basic_fields, &m_basic_messages, &m_basic_modem}) {
        for (const auto& [key, object] : *map) {
            if (object) {
                object->invalidateCache();
            }
        }
    }
}

// Hidden means absent from the name lists, not gone: findBasicField still returns the object.
// Takes no lock, so it belongs to construction. An unknown key is passed over.
void TemplateManager::hideBasicField(const std::string& key) {
    const auto found = m_basic_fields.find(key);
    if (found == m_basic_fields.end() || !found->second) {
        return;
    }
    found->second->setHidden(true);
    // A field without a permission object gets an empty one first; rights already there are kept,
    // and get and post for the administrator group are added to them.
    if (!found->second->getPermission()) {
        found->second->setPermission(std::make_shared<Permission>(0, 0, 0));
    }
    found->second->getPermission()->addSinglePermission(Permission::epgAdmin,
                                                        Permission::eptGet | Permission::eptPost);
}

namespace {
// Each entry of a registry in the log, numbered, then its own dump.
template <typename Map>
void dumpRegistry(const char* title, const Map& map) {
    // Needs m_lock held by the caller. A null entry is still numbered and logged, only its dump is
    // left out.
    zek::log::info(ZEK_LOG_LOC, "{} size: {}", title, map.size());
    int i = 0;
    for (const auto& [key, entry] : map) {
        zek::log::info(ZEK_LOG_LOC, "Item: {} -- path: {}", i++, key);
        if (entry) {
            entry->dump();
        }
    }
}
}  // namespace

// The lock is held while the whole registry is logged, so adds and removals wait for a dump to
// finish.
void TemplateManager::dumpBasicFields() const {
    SharedLock lock(m_lock);
    dumpRegistry(" m_basic_fields", m_basic_fields);
}

void TemplateManager::dumpTemplates() const {
    SharedLock lock(m_lock);
    dumpRegistry("m_templates", m_templates);
}

void TemplateManager::dumpBasicMessages() const {
    SharedLock lock(m_lock);
    dumpRegistry("m_basic_messages", m_basic_messages);
}
