// The configuration API's network side: the front web server's client-address rules, the receiver
// link's address, the client's network interface and the link's status; the front web server's
// certificate pair and its restart.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include <cjson/cJSON.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "CertificatePair.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "ConsumerCheck.h"
#include "RequestTexts.h"
#include "SSLManager.h"
#include "UserManagement.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace cst = zek::calder::constants;
namespace stdfs = std::filesystem;

namespace {
const std::string kNetRefused = "Cannot satisfy the request";

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

JsonPtr parseObject(const std::string& body) {
    JsonPtr parsed(zek::parseCJson(body), &cJSON_Delete);
    if (parsed && !cJSON_IsObject(parsed.get())) parsed.reset();
    return parsed;
}

// One 400 record per member left in the object; true when there was none.
bool noLeftoverKeys(const cJSON* object, const std::shared_ptr<ClientRequest>& request) {
    std::list<std::string> keys;
    if (object != nullptr && object->child != nullptr) {
        getKeysTree(object->child, "", keys, "Invalid key for: ");
    }
    for (const auto& key : keys) {
        request->setErrorVector(calder_errors::eBadRequest, kNetRefused, key);
        zek::log::warn(ZEK_LOG_LOC, "Invalid input: {}", key);
    }
    return keys.empty();
}

// A rule member, element by element, into `entries`: each one address or prefix as sent. An absent
// member is an empty list, as is `[]`. Empty when it is such a list; otherwise what is wrong with
// it, naming the member: no list, an entry that is no string, empty or holds a separator (a text cut
// at commas would turn one entry into two, and an empty one into none).
std::string ruleList(const cJSON* object, const char* name, std::vector<std::string>& entries) {
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name);
    if (member == nullptr)
        return {};
    const std::string where = std::string("\"") + name + "\"";
    if (!cJSON_IsArray(member))
        return "Invalid parameters: " + where + " must be a list of addresses";
    for (const cJSON* item = member->child; item != nullptr; item = item->next) {
        if (!cJSON_IsString(item) || item->valuestring == nullptr)
            return "Invalid entry in " + where + ": " + zek::cJSON_Compact(item) +
                   " (each entry is one address or prefix, as a string)";
        std::string entry = item->valuestring;
        if (entry.empty())
            return "Invalid entry in " + where + ": an empty entry";
        if (entry.find_first_of(", \t\r\n;") != std::string::npos)
            return "Invalid entry in " + where + ": " + zek::cJSON_Compact(item) +
                   " (one address or prefix per entry)";
        entries.push_back(std::move(entry));
    }
    return {};
}

std::string trimmedLine(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void writeStringArray(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key,
                      const std::vector<std::string>& values) {
    writer.Key(key);
    writer.StartArray();
    for (const auto& value : values) {
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndArray();
}

using request_texts::jsonString;

// A member of the address body as the link takes it: a string's own text, anything else as its
// compact JSON; empty when absent.
std::string addressMember(cJSON* object, const char* name) {
    cJSON* item = cJSON_DetachItemFromObjectCaseSensitive(object, name);
    if (item == nullptr) return {};
    std::string text = cJSON_IsString(item) ? std::string(item->valuestring) : zek::cJSON_Compact(item);
    cJSON_Delete(item);
    return text;
}

bool validPort(std::string text) {
    std::erase(text, '"');
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return false;
    }
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// A plain file name of the certificate folder that is not one of the installed pair's.
bool plainUploadName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !certificate_pair::reservedName(name);
}

void removeUploads(const std::string& key, const std::string& certificate) {
    std::error_code ec;
    stdfs::remove(key, ec);
    stdfs::remove(certificate, ec);
}

// An address, or a rule entry of one with its prefix length (the whole address without one).
struct RuleAddress {
    int family = 0;  // AF_INET or AF_INET6; 0 when the text is none
    unsigned char bytes[16] = {};
    int bits = 0;
};

RuleAddress ruleAddress(const std::string& entry) {
    RuleAddress rule;
    const auto slash = entry.find('/');
    const std::string address = entry.substr(0, slash);
    if (::inet_pton(AF_INET, address.c_str(), rule.bytes) == 1) {
        rule.family = AF_INET;
        rule.bits = 32;
    } else if (::inet_pton(AF_INET6, address.c_str(), rule.bytes) == 1) {
        rule.family = AF_INET6;
        rule.bits = 128;
    } else {
        return {};
    }
    if (slash != std::string::npos) {
        const std::string prefix = entry.substr(slash + 1);
        if (prefix.empty() || prefix.size() > 3 ||
            !std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return {};
        }
        const int bits = std::stoi(prefix);
        if (bits > rule.bits)
            return {};
        rule.bits = bits;
    }
    return rule;
}

// Whether the rule's network holds the address (of the same family), as nginx compares them.
bool holds(const RuleAddress& rule, const RuleAddress& address) {
    if (rule.family != address.family)
        return false;
    for (int bit = 0; bit < rule.bits; ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((rule.bytes[bit / 8] & mask) != (address.bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

// The rule of the file that nginx would deny the client's address by, empty when it would let it
// in: the deny lines, then the allow lines, then "deny all" after an allow list; the first that
// holds the address decides. An IPv4 address in IPv6 form meets the IPv4 rules, as in nginx.
std::string denyingRule(const std::vector<std::string>& deny, const std::vector<std::string>& allow,
                        RuleAddress client) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto ofFamily = [](const std::vector<std::string>& entries, int family) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const std::string& e) { return ruleAddress(e).family == family; });
    };
    if (client.family == AF_INET6 && std::memcmp(client.bytes, kMapped, sizeof kMapped) == 0 &&
        (ofFamily(deny, AF_INET) || ofFamily(allow, AF_INET) || !allow.empty())) {
        RuleAddress inner;
        inner.family = AF_INET;
        inner.bits = 32;
        std::memcpy(inner.bytes, client.bytes + 12, 4);
        client = inner;
    }
    for (const auto& entry : deny) {
        if (holds(ruleAddress(entry), client))
            return "deny " + entry;
    }
    for (const auto& entry : allow) {
        if (holds(ruleAddress(entry), client))
            return {};
    }
    return allow.empty() ? std::string() : std::string("deny all");
}

// A text with the folders of the paths in it left out: the client is not told the board's folders.
std::string withoutFolders(const std::string& text) {
    static const std::regex kFolders("/[^ \"'():;]*/");
    return std::regex_replace(text, kFolders, "");
}

// nginx's reason for refusing a candidate rule file ("invalid parameter "..." in FILE:LINE"), as
// the entry that line holds: the deny lines come first, then the allow lines.
std::string nginxRefusal(const std::string& said, const std::vector<std::string>& deny,
                         const std::vector<std::string>& allow) {
    static const std::regex kWhere("^(.*) in [^ ]*:([0-9]+)$");
    std::smatch where;
    if (std::regex_match(said, where, kWhere)) {
        const std::size_t line = std::stoul(where[2].str().substr(0, 6));
        const std::string words = withoutFolders(where[1].str());
        if (line >= 1 && line <= deny.size())
            return "Invalid ip address: " + deny[line - 1] + " (nginx: " + words + ")";
        if (line > deny.size() && line <= deny.size() + allow.size())
            return "Invalid ip address: " + allow[line - deny.size() - 1] + " (nginx: " + words + ")";
        return "The rules were refused by nginx: " + words;
    }
    return "The rules were refused by nginx: " + withoutFolders(said);
}

// What the restart script said that tells why it failed: nginx's own complaint (its "[emerg]"
// line) or else the script's first line, with the folders of the paths in it left out.
std::string restartCause(const std::string& output) {
    std::string first;
    std::string emerg;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = trimmedLine(output.substr(start, end - start));
        start = end + 1;
        if (line.empty())
            continue;
        if (first.empty())
            first = line;
        if (emerg.empty() && line.find("[emerg]") != std::string::npos)
            emerg = line;
    }
    // "nginx: [emerg] ..." before its log is open, "<time> [emerg] <pid>#<tid>: ..." after.
    static const std::regex kHead("^.*\\[emerg\\] ([0-9]+#[0-9]+: )?");
    std::string cause = emerg.empty() ? first : std::regex_replace(emerg, kHead, "[emerg] ");
    if (cause.rfind("nginx: ", 0) == 0)
        cause.erase(0, 7);
    cause = withoutFolders(cause);
    if (cause.size() > 300)
        cause.resize(300);
    return cause.empty() ? std::string("the restart script failed") : cause;
}
}  // namespace

void CConfigurationManager::registerNetworkRows() {
    using P = Permission;
    const std::uint16_t getPost = P::eptGet | P::eptPost;
    registerOpen(cst::CALDER_ADDRESS, getPost, &CConfigurationManager::HandleAddress);
    registerOpen(cst::CALDER_CONN_STATUS, P::eptGet, &CConfigurationManager::HandleConnectionStatus);
    registerRestricted(cst::CALDER_IFACE_STATUS, getPost, Permission(getPost, getPost, getPost, getPost),
                       &CConfigurationManager::HandleIfaceStatus);
    registerRestricted(cst::CALDER_CONTROL_IP, getPost, Permission(getPost, getPost, 0, 0),
                       &CConfigurationManager::HandleControlIp);
    registerRestricted(cst::CALDER_INTSALL_CERTIFICATE, P::eptPost, Permission(P::eptPost, P::eptPost, 0, 0),
                       &CConfigurationManager::HandleInstallCertificate);
    registerRestricted(cst::CALDER_RESTART_NGINX, P::eptPost, Permission(P::eptPost, P::eptPost, 0, 0),
                       &CConfigurationManager::HandleRestartNginx);
}

bool CConfigurationManager::isAcceptedRuleAddress(const std::string& entry) {
    const std::string address = entry.substr(0, entry.find('/'));
    if (address == "0.0.0.0" || address == "255.255.255.255") {
        return false;
    }
    return ruleAddress(entry).family != 0;
}

bool CConfigurationManager::HandleControlIp(const std::string& body, Permission::EPermissionType method,
                                            std::shared_ptr<ClientRequest> request) {
    try {
        const std::string configured = Configurator::instance().getPathFromConfig(cst::IPS_CONTROL_FILE_CONF_KEY);
        const std::string path = configured.empty() ? std::string() : platform::rooted(configured);
        zek::log::trace(ZEK_LOG_LOC, "ips control fullpath: {}", path);
        if (method == Permission::eptGet) {
            std::string content;
            if (!path.empty()) zek::readWholeFile(path, content);
            std::vector<std::string> deny;
            std::vector<std::string> allow;
            std::size_t start = 0;
            while (start < content.size()) {
                auto end = content.find('\n', start);
                if (end == std::string::npos) end = content.size();
                const std::string line = content.substr(start, end - start);
                start = end + 1;
                for (auto [word, list] : {std::pair{"deny", &deny}, std::pair{"allow", &allow}}) {
                    std::string copy = line;
                    if (copy.find(word) == std::string::npos) continue;
                    for (auto at = copy.find(word); at != std::string::npos; at = copy.find(word)) {
                        copy.erase(at, std::char_traits<char>::length(word));
                    }
                    std::erase(copy, ';');
                    copy = trimmedLine(copy);
                    if (copy != "all") list->push_back(copy);
                }
            }
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            writer.StartObject();
            writeStringArray(writer, "deny", deny);
            writeStringArray(writer, "allow", allow);
            writer.EndObject();
            request->setResult(buffer.GetString());
            return true;
        }
        if (method != Permission::eptPost) {
            return false;
        }
        // A body that is no JSON object would empty the file and so admit every address.
        JsonPtr parsed = parseObject(body);
        if (!parsed) {
            request->setErrorVector(calder_errors::eBadRequest, kNetRefused, "Invalid parameters");
            return false;
        }
        std::vector<std::string> deny;
        std::vector<std::string> allow;
        for (auto [name, list] : {std::pair{"deny", &deny}, std::pair{"allow", &allow}}) {
            if (const std::string why = ruleList(parsed.get(), name, *list); !why.empty()) {
                zek::log::warn(ZEK_LOG_LOC, "{}", why);
                request->setErrorVector(calder_errors::eBadRequest, kNetRefused, why);
                return false;
            }
        }
        for (const auto* list : {&deny, &allow}) {
            for (const auto& entry : *list) {
                if (!isAcceptedRuleAddress(entry)) {
                    const std::string details = "Invalid ip address: " + entry;
                    zek::log::error(ZEK_LOG_LOC, "{}", details);
                    request->setErrorVector(calder_errors::eBadRequest, kNetRefused, details);
                    return false;
                }
            }
        }
        // A deny of a prefix of length 0 (any spelling) shuts out every address of its family.
        for (const auto& entry : deny) {
            if (ruleAddress(entry).bits == 0) {
                const std::string details =
                    "Invalid ip address: " + entry + ": a prefix of length 0 denies every address";
                zek::log::error(ZEK_LOG_LOC, "{}", details);
                request->setErrorVector(calder_errors::eBadRequest, kNetRefused, details);
                return false;
            }
        }
        std::string text;
        for (const auto& entry : deny) {
            if (std::find(allow.begin(), allow.end(), entry) != allow.end()) {
                const std::string details =
                    "The IP address " + entry + " is simultaneously present in both the allow and deny lists";
                zek::log::error(ZEK_LOG_LOC, "{}", details);
                request->setErrorVector(calder_errors::eBadRequest, kNetRefused, details);
                return false;
            }
            text += "deny " + entry + ";\n";
        }
        if (!allow.empty()) {
            for (const auto& entry : allow) {
                text += "allow " + entry + ";\n";
            }
            text += "deny all;\n";
        }
        // The administrator's own way in stays open, as a firewall's anti-lockout rule keeps it.
        if (!deny.empty() || !allow.empty()) {
            const std::string sender = clientAddress(request);
            const RuleAddress client = ruleAddress(sender);
            std::string details;
            if (client.family == 0 || sender.find('/') != std::string::npos) {
                details =
                    "The client's own address is not known: rules are taken only from a request through "
                    "the front web server";
            } else if (const std::string rule = denyingRule(deny, allow, client); !rule.empty()) {
                details = "The rule \"" + rule + "\" would deny this client's own address " + sender;
                if (rule == "deny all")
                    details += ": no entry of the allow list holds it";
            }
            if (!details.empty()) {
                zek::log::warn(ZEK_LOG_LOC, "{}", details);
                request->setErrorVector(calder_errors::eBadRequest, kNetRefused, details);
                return false;
            }
        }
        if (path.empty()) {
            request->setErrorVector(calder_errors::eInternalError, kNetRefused, "The rule file is not set");
            return false;
        }
        // Kept only once nginx takes it: a rule its own parser refuses would keep it from its next
        // start. Whole or not at all: nginx never reads half a rule list. What stands at the name
        // and is no file (a folder) is set aside, as at the other stores.
        const std::string check = Configurator::instance().getPathFromConfig(cst::NGINX_CHECK_CONF_KEY);
        if (check.empty()) {
            zek::log::error(ZEK_LOG_LOC, "Rule list not written: {} is not set, so nginx cannot check it",
                            cst::NGINX_CHECK_CONF_KEY);
            request->setErrorVector(calder_errors::eInternalError, kNetRefused,
                                    "The rules cannot be checked: no test of the front web server is set");
            return false;
        }
        const auto kept = consumer_check::keepFile(
            path, text,
            consumer_check::programCheck({platform::rooted(check), "rules"}, std::chrono::seconds(60)));
        for (const auto& line : kept.setAside) {
            zek::log::warn(ZEK_LOG_LOC, "{}", line);
        }
        using Result = consumer_check::Outcome::Result;
        switch (kept.result) {
            case Result::kept:
                return true;
            case Result::refused: {
                const std::string details = nginxRefusal(kept.reason, deny, allow);
                zek::log::warn(ZEK_LOG_LOC, "{}", details);
                request->setErrorVector(calder_errors::eBadRequest, kNetRefused, details);
                return false;
            }
            case Result::unchecked:
                // Not refused: nginx could not be asked, and the rules in force stay.
                zek::log::error(ZEK_LOG_LOC, "Rule list not written: nginx could not check it: {}",
                                kept.reason);
                request->setErrorVector(calder_errors::eServiceUnavailable, kNetRefused,
                                        "The rules cannot be checked: " + withoutFolders(kept.reason));
                return false;
            case Result::noSpace:
                zek::log::warn(ZEK_LOG_LOC, "Rule list not written: {}: {}", path, kept.reason);
                request->setErrorVector(calder_errors::eInsufficientStorage, kNetRefused,
                                        cst::NOT_ENOUGH_SPACE);
                return false;
            case Result::failed:
                break;
        }
        zek::log::warn(ZEK_LOG_LOC, "Rule list not written: {}: {}", path, kept.reason);
        // The file's name only: the client is not told the board's folders.
        request->setErrorVector(calder_errors::eInternalError, kNetRefused,
                                "Unable to write the rule file " +
                                    std::filesystem::path(path).filename().string() + ": " + kept.reason);
        return false;
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
        // Answered at once rather than left to the request's timer.
        request->setErrorVector(calder_errors::eInternalError, kNetRefused, "Internal error");
        return false;
    }
}

bool CConfigurationManager::HandleAddress(const std::string& body, Permission::EPermissionType method,
                                          std::shared_ptr<ClientRequest> request) {
    if (m_tolkManager == nullptr) {
        request->setErrorVector(calder_errors::eInternalError, kNetRefused, "Receiver link not available");
        return true;
    }
    if (method != Permission::eptPost) {
        const auto address = m_tolkManager->getAddress();
        const std::string host = address.size() > 2 ? address[2] : std::string();
        const std::string port = address.size() > 1 ? address[1] : std::string();
        request->setResult("{ \"TolkIP\" : " + jsonString(host) + " ,\"TolkPORT\" : " + jsonString(port) +
                           " ,\"TolkPasswordPORT\" : \"\"}");
        return true;
    }
    // Reachable without a login: an expired session still names its group, so it must be live.
    const int group = request->getUserGroup();
    if ((group != Permission::epgRoot && group != Permission::epgAdmin) ||
        !UserManagement::instance()->isUserActive(request->getUserInfo().sessionId)) {
        const std::string details = "Invalid permission for: [user_permission] " + request->getUrl(false);
        zek::log::warn(ZEK_LOG_LOC, "{}", details);
        request->setErrorVector(calder_errors::eUnauthorized, kNetRefused, details);
        return true;
    }
    if (body.empty()) {
        request->setErrorVector(calder_errors::eBadRequest, kNetRefused, "Body empty");
        return true;
    }
    JsonPtr parsed = parseObject(body);
    std::string host;
    std::string port;
    std::string password;
    if (parsed) {
        host = addressMember(parsed.get(), "TolkIP");
        port = addressMember(parsed.get(), "TolkPORT");
        addressMember(parsed.get(), "ModemPORT");
        password = addressMember(parsed.get(), "TolkPasswordPORT");
        if (!noLeftoverKeys(parsed.get(), request)) {
            return true;
        }
    }
    if (!port.empty() && !validPort(port)) {
        request->setErrorVector(calder_errors::eBadRequest, kNetRefused, "Invalid parameters");
        return true;
    }
    // What the body leaves out stays: the GET never shows the password, so a page that posts
    // back what it read would otherwise wipe it.
    const auto current = m_tolkManager->getAddress();
    if (password.empty() && !current.empty()) password = current[0];
    if (port.empty() && current.size() > 1) port = current[1];
    if (host.empty() && current.size() > 2) host = current[2];
    // Stored where calder reads it at its start before it is used: a password answered as taken
    // that a restart forgot would lock the link out until someone posted it again.
    for (std::string* text : {&host, &port, &password}) {
        std::erase(*text, '"');  // as the link takes them
    }
    std::string why;
    if (!Configurator::instance().store_conf_values({{cst::TOLK_IP_CONF_KEY, host},
                                                     {cst::TOLK_PORT_CONF_KEY, port},
                                                     {cst::TOLK_PASSWD_CONF_KEY, password}},
                                                    why)) {
        zek::log::error(ZEK_LOG_LOC, "The receiver link's address is not changed: {}", why);
        const bool refused = why.rfind("The configuration file cannot keep", 0) == 0;
        request->setErrorVector(refused ? calder_errors::eBadRequest : calder_errors::eInternalError,
                                kNetRefused, why);
        return true;
    }
    m_tolkManager->setAddress(host, port, password);
    return true;
}

bool CConfigurationManager::HandleIfaceStatus(const std::string& /*body*/, Permission::EPermissionType /*method*/,
                                              std::shared_ptr<ClientRequest> request) {
    const std::string address = clientAddress(request);
    const bool usb = !address.empty() && isIpFromUsb(address);
    request->setResult(usb ? "{\"is-usb\":true}" : "{\"is-usb\":false}");
    return true;
}

bool CConfigurationManager::HandleConnectionStatus(const std::string& /*body*/, Permission::EPermissionType method,
                                                   std::shared_ptr<ClientRequest> request) {
    zek::log::debug(ZEK_LOG_LOC, "permission: {}", static_cast<int>(method));
    if (method != Permission::eptGet) {
        return true;
    }
    const int status = m_tolkManager != nullptr ? m_tolkManager->getStatus() : 0;
    const char* text = "TOLK connection error";
    switch (status) {
        case 0: text = "Receiver offline"; break;
        case 2: text = "Starting Login to TOLK"; break;
        case 3: text = "Logged on TOLK"; break;
        case 4: text = "Connected"; break;
        case 7: text = "Started Modem connection steps"; break;
        case 13: text = "Closed connection to TOLK"; break;
        case 14: text = "TOLK password incorrect"; break;
        case 15: text = "Write to TOLK error"; break;
        default: break;
    }
    const std::string answer = std::string("\"") + text + "\"";
    zek::log::debug(ZEK_LOG_LOC, "status: {} details: {}", status, answer);
    request->setResult(answer);
    return true;
}

bool CConfigurationManager::checkGoodSSLPair(const std::string& keyPath, const std::string& certificatePath,
                                             const std::shared_ptr<ClientRequest>& request) {
    // Taken only when nginx will serve it: a pair its TLS library refuses (a key too small, a weak
    // signature or curve) would keep nginx from its next start, and the pages with it. Nor one
    // outside its validity, which every verifying client refuses.
    std::string why = certificate_pair::fileRefusal(keyPath, certificatePath);
    if (std::string text; why.empty() && zek::readWholeFile(certificatePath, text, zek::kMaxCertificateBytes))
        why = certificate_pair::validityRefusal(text);
    bool good = false;
    if (why.empty()) {
        try {
            SSLManager manager(keyPath, certificatePath);
            good = manager.checkSSLPairMatch();
        } catch (const std::exception& e) {
            zek::log::error(ZEK_LOG_LOC, "Ex: {}", e.what());
        }
    } else {
        zek::log::warn(ZEK_LOG_LOC, "Certificate pair refused: {}", why);
    }
    if (!good) {
        request->setErrorVector(
            calder_errors::eBadRequest, kNetRefused,
            why.empty() ? std::string("Invalid file requested") : "Invalid file requested: " + why);
    }
    return good;
}

bool CConfigurationManager::HandleInstallCertificate(const std::string& body, Permission::EPermissionType method,
                                                     std::shared_ptr<ClientRequest> request) {
    if (method != Permission::eptPost) {
        return false;
    }
    JsonPtr parsed = parseObject(body);
    std::string keyName;
    std::string certificateName;
    if (parsed) {
        searchJsonKeyReturnValue(parsed.get(), "key", keyName);
        searchJsonKeyReturnValue(parsed.get(), "certificate", certificateName);
        if (!noLeftoverKeys(parsed.get(), request)) {
            return false;
        }
    }
    stdfs::path folder;
    if (!getSSLCertificateFolder(folder) || folder.empty()) {
        request->setErrorVector(calder_errors::eBadRequest, kNetRefused, "Certificate folder is not set");
        return false;
    }
    std::string keyPath;
    std::string certificatePath;
    try {
        std::erase(keyName, '"');
        std::erase(certificateName, '"');
        // The uploads are deleted afterwards: the installed pair's own names would delete it.
        if (!plainUploadName(keyName) || !plainUploadName(certificateName)) {
            request->setErrorVector(calder_errors::eNotFound, kNetRefused, "File not found");
            return false;
        }
        keyPath = (folder / keyName).string();
        certificatePath = (folder / certificateName).string();
        if (!fileExists(keyPath, request) || !fileExists(certificatePath, request) ||
            !checkGoodSSLPair(keyPath, certificatePath, request)) {
            removeUploads(keyPath, certificatePath);
            return false;
        }
        // Browsers refuse a server certificate that names no host in subjectAltName: the running
        // pair stays rather than be replaced by one no browser takes.
        if (!zek::certificateHasSubjectAltName(certificatePath)) {
            zek::log::warn(ZEK_LOG_LOC, "Certificate refused: no subjectAltName");
            request->setErrorVector(calder_errors::eBadRequest, kNetRefused,
                                    "Certificate has no subjectAltName: browsers refuse it");
            removeUploads(keyPath, certificatePath);
            return false;
        }
        std::string keyText;
        std::string certificateText;
        if (!zek::readWholeFile(keyPath, keyText, zek::kMaxCertificateBytes) ||
            !zek::readWholeFile(certificatePath, certificateText, zek::kMaxCertificateBytes)) {
            throw stdfs::filesystem_error("unable to read the pair", folder,
                                          std::make_error_code(std::errc::io_error));
        }
        // Both in a fresh folder, switched to by one rename: nginx never meets a key of one pair
        // beside the certificate of another.
        switch (certificate_pair::install(folder, keyText, certificateText)) {
            case certificate_pair::Result::installed:
                break;
            case certificate_pair::Result::noSpace:
                // The uploads stay for another try once there is room.
                zek::log::warn(ZEK_LOG_LOC, "Pair not installed: no room in {}", folder.string());
                request->setErrorVector(calder_errors::eInsufficientStorage, kNetRefused,
                                        cst::NOT_ENOUGH_SPACE);
                return false;
            case certificate_pair::Result::failed:
                throw stdfs::filesystem_error("unable to install the pair", folder,
                                              std::make_error_code(std::errc::io_error));
        }
        removeUploads(keyPath, certificatePath);
        return true;
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
        request->setErrorVector(calder_errors::eBadRequest, kNetRefused, cst::SSL_DIR_FAILED);
        return false;
    }
}

bool CConfigurationManager::HandleRestartNginx(const std::string& /*body*/, Permission::EPermissionType method,
                                               std::shared_ptr<ClientRequest> request) {
    if (method != Permission::eptPost) {
        return false;
    }
    zek::log::info(ZEK_LOG_LOC, "Restarting NGINX");
    const std::string configured = Configurator::instance().getPathFromConfig(cst::NGINX_START_SCRIPT_CONF_KEY);
    // The script tests the configuration (and mends the rules and the pair) before it reloads, and
    // ends once nginx has the signal: what it says is the answer. It watches the reload on in a
    // process of its own.
    if (configured.empty()) {
        zek::log::error(ZEK_LOG_LOC, "Unable to restart NGINX: no script is configured");
        request->setErrorVector(calder_errors::eBadRequest, kNetRefused, cst::NGINX_RESTART_FAILED);
        return false;
    }
    const auto run =
        consumer_check::runBounded({platform::rooted(configured), "restart"}, std::chrono::seconds(60));
    if (!run.started) {
        // Short of processes that is the cause, and the answer says so.
        const std::string why = std::strerror(run.startError);
        zek::log::error(ZEK_LOG_LOC, "Unable to start '{} restart': {}", configured, why);
        const bool there = ::access(platform::rooted(configured).c_str(), X_OK) == 0;
        if (there) {
            request->setErrorVector(
                calder_errors::eServiceUnavailable, kNetRefused,
                std::string(cst::NGINX_RESTART_FAILED) + ": the restart script could not be started: " + why);
        } else {
            request->setErrorVector(calder_errors::eBadRequest, kNetRefused, cst::NGINX_RESTART_FAILED);
        }
        return false;
    }
    const std::string& output = run.output;
    const bool ended = run.ended;
    const int status = run.status;
    // A pair the check had to put back is said; nginx's notices are not.
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = trimmedLine(output.substr(start, end - start));
        start = end + 1;
        if (line.rfind("nginx-check.sh: ", 0) == 0)
            zek::log::warn(ZEK_LOG_LOC, "{}", line);
    }
    if (!ended || status != 0) {
        const std::string cause =
            ended ? restartCause(output) : std::string("the restart script did not end within 60 s");
        zek::log::error(ZEK_LOG_LOC, "NGINX not restarted (status {}): {}", status, cause);
        // Only 3 (nginx refused the configuration) and 1 (no nginx to reload) are answers; 4 (the
        // configuration could not be tested, or the reload watched), a shell that died for want of
        // a process (bash: 254) or a script cut off at its time changed nothing and could not ask.
        const bool unasked = !ended || (status != 1 && status != 3);
        request->setErrorVector(unasked ? calder_errors::eServiceUnavailable : calder_errors::eInternalError,
                                kNetRefused, std::string(cst::NGINX_RESTART_FAILED) + ": " + cause);
        return false;
    }
    return true;
}
