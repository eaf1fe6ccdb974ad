// The configuration API's file side: the storage media, listing, making and removing files on
// them, moving calder's own log, the receiver's media and information commands, and the firmware
// package check and install.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ArchiveExtract.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "ItbSection.h"
#include "ParameterManager.h"
#include "TolkLineCheck.h"
#include "action_thread.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "logger/reopen.h"
#include "platform/BoundedJson.h"
#include "platform/CommandRunner.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "platform/UpdateRecord.h"
#include "sys/fs.h"

namespace cst = zek::calder::constants;
namespace stdfs = std::filesystem;

namespace {
const std::string kFsRefused = "Cannot satisfy the request";
const std::string kFsInvalid = "Invalid parameters";
const std::string kFsInvalidPath = "Invalid parameters: invalid path";
const std::string kFsDeviceInvalid = "File system device name is not valid";

const std::map<std::string, std::string>& fsBlockLetters() {
    static const std::map<std::string, std::string> letters{
        {"media_flash", "d"}, {"media_sd", "b"}, {"media_usb", "c"}};
    return letters;
}

std::string fsTrim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string fsMedium(const std::string& clientPath) {
    return clientPath.substr(0, clientPath.find('/'));
}

std::string fsIsoTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

void fsMoveRecords(ErrorStructVector& from, const std::shared_ptr<ClientRequest>& request) {
    for (const auto& e : from)
        request->setErrorVector(e.code, e.message, e.details);
    from.clear();
}

// The member's JSON text with its double quotes removed (a missing member or body: empty).
std::string fsUnquotedMember(const std::string& body, const char* name) {
    rapidjson::Document doc;
    platform::parseJson(doc, body);
    if (doc.HasParseError() || !doc.IsObject())
        return {};
    const auto it = doc.FindMember(name);
    if (it == doc.MemberEnd())
        return {};
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    it->value.Accept(writer);
    std::string text = buffer.GetString();
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

// Key paths of the named members without members or elements of their own.
void fsLeafKeys(const rapidjson::Value& value, const std::string& path, std::vector<std::string>& out) {
    if (value.IsObject()) {
        if (value.MemberCount() == 0 && !path.empty())
            out.push_back(path);
        for (const auto& m : value.GetObject()) {
            fsLeafKeys(m.value, path + "/" + std::string(m.name.GetString(), m.name.GetStringLength()), out);
        }
    } else if (value.IsArray()) {
        if (value.Empty() && !path.empty())
            out.push_back(path);
        for (const auto& element : value.GetArray()) {
            if (element.IsObject() || element.IsArray())
                fsLeafKeys(element, path, out);
        }
    } else if (!path.empty()) {
        out.push_back(path);
    }
}
}  // namespace

// ---- shared helpers ----

bool CConfigurationManager::parseFilenameBody(const std::string& body,
                                              const std::shared_ptr<ClientRequest>& request,
                                              rapidjson::Document& doc) {
    if (body.empty()) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Body empty");
        return false;
    }
    platform::parseJson(doc, body);
    if (doc.HasParseError() || !doc.IsObject()) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", "not a JSON object", body);
        // Without a record the request would never be answered.
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    if (doc.MemberCount() > 2 || !doc.HasMember("filename")) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    return true;
}

bool CConfigurationManager::getRequestedPath(const std::string& body,
                                             const std::shared_ptr<ClientRequest>& request,
                                             std::string& path) {
    rapidjson::Document doc;
    if (!parseFilenameBody(body, request, doc))
        return false;
    const auto& name = doc["filename"];
    if (!name.IsString()) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    const std::string text(name.GetString(), name.GetStringLength());
    if (text.find(get_mount_points()[3]) != std::string::npos) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Invalid file requested");
        return false;
    }
    path = text;
    zek::log::trace(ZEK_LOG_LOC, "Found path: {}", path);
    return true;
}

bool CConfigurationManager::getRequestedPath(const std::string& body,
                                             const std::shared_ptr<ClientRequest>& request,
                                             std::vector<std::string>& paths) {
    rapidjson::Document doc;
    if (!parseFilenameBody(body, request, doc))
        return false;
    const auto& list = doc["filename"];
    if (!list.IsArray() || list.Empty()) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    zek::log::trace(ZEK_LOG_LOC, "Number of elements: {}", list.Size());
    paths.clear();
    for (const auto& element : list.GetArray()) {
        if (!element.IsString()) {
            request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
            return false;
        }
        paths.emplace_back(element.GetString(), element.GetStringLength());
        zek::log::trace(ZEK_LOG_LOC, "Found path: {}", paths.back());
    }
    return true;
}

bool CConfigurationManager::resolveClientPath(std::string& path,
                                              const std::shared_ptr<ClientRequest>& request) {
    ErrorStructVector errors;
    const bool ok = checkPathValidity(path, errors) && sanitizePath(path, errors);
    fsMoveRecords(errors, request);
    return ok;
}

bool CConfigurationManager::refuseTarget(const std::string& clientPath, const std::string& real, int checks,
                                         const std::shared_ptr<ClientRequest>& request) {
    // A marker file or a medium's own folder is never written or removed; a target reached
    // through a link must stay inside its medium.
    if (((checks & kProtected) != 0 && isProtectedPath(real)) ||
        ((checks & kContained) != 0 && !isInsideMedium(fsMedium(clientPath), real))) {
        zek::log::warn(ZEK_LOG_LOC, "Refused target: {}", real);
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalidPath);
        return true;
    }
    return false;
}

void CConfigurationManager::describeFile(const std::string& real, const std::string& clientPath,
                                         rapidjson::Document& array) {
    std::error_code ec;
    struct stat info {};
    const std::time_t modified = ::stat(real.c_str(), &info) == 0 ? info.st_mtime : 0;
    std::string name = real;
    const std::string medium = fsMedium(clientPath);
    std::string folder;
    getMountPointFromWildCard(medium, folder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!folder.empty()) {
        if (name == folder) {
            name = medium;
        } else if (const auto at = name.find(folder + "/"); at != std::string::npos) {
            name.replace(at, folder.size() + 1, medium + "/");
        }
    }
    const auto slash = real.rfind('/');
    const std::string filename = slash == std::string::npos ? real : real.substr(slash + 1);
    const bool regular = stdfs::is_regular_file(real, ec);
    const bool folderType = stdfs::is_directory(real, ec);
    const std::string size = regular ? std::to_string(stdfs::file_size(real, ec)) : "0";
    auto& a = array.GetAllocator();
    rapidjson::Value item(rapidjson::kObjectType);
    const auto text = [&](const std::string& s) {
        return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
    };
    item.AddMember("name", text(name), a);
    item.AddMember("filename", text(filename), a);
    item.AddMember("lastmod", text(fsIsoTime(modified)), a);
    item.AddMember("size", text(ec ? "0" : size), a);
    item.AddMember("type", text(folderType ? "d" : "f"), a);
    array.PushBack(item, a);
}

// ---- media and files ----

bool CConfigurationManager::HandleMountList(const std::string&, Permission::EPermissionType,
                                            std::shared_ptr<ClientRequest> request) {
    std::string out = "[";
    for (const auto& name : get_mount_points())
        out += (out.size() > 1 ? ",\"" : "\"") + name + "\"";
    request->setResult(out + "]");
    return true;
}

bool CConfigurationManager::HandleMediapoint(const std::string&, Permission::EPermissionType,
                                             std::shared_ptr<ClientRequest> request) {
    std::string logFolder;
    getMountPointContentFromWildCard("logmedia", logFolder);
    std::string chosen;
    for (const auto& name : get_mount_points()) {
        std::string folder;
        getMountPointContentFromWildCard(name, folder);
        if (!folder.empty() && !logFolder.empty() && logFolder.find(folder) != std::string::npos) {
            chosen = name;
            break;
        }
    }
    request->setResult("\"" + chosen + "\"");
    return true;
}

bool CConfigurationManager::HandleLogFileStorage(const std::string&, Permission::EPermissionType,
                                                 std::shared_ptr<ClientRequest> request) {
    // The medium the log really lies on, named as a client names it; the last move's text only
    // when no mounted medium holds the file.
    const std::string onMedium = clientPathOf(movedLogPath);
    request->setResult("{ \"LogFileStorage\" : \"" + (onMedium.empty() ? logFileStorage : onMedium) + "\" }");
    return true;
}

bool CConfigurationManager::HandleFsList(const std::string& body, Permission::EPermissionType,
                                         std::shared_ptr<ClientRequest> request) {
    std::string path;
    if (!getRequestedPath(body, request, path))
        return false;
    const std::string clientPath = path;
    if (!resolveClientPath(path, request))
        return false;
    std::error_code ec;
    if (!stdfs::exists(path, ec)) {
        request->setErrorVector(calder_errors::eNotFound, kFsRefused,
                                "File not found file name : " + clientPath);
        return false;
    }
    // A link inside the medium must not list a folder outside it.
    if (refuseTarget(clientPath, path, kContained, request))
        return false;
    zek::log::trace(ZEK_LOG_LOC, "File {} exist", path);
    try {
        rapidjson::Document array(rapidjson::kArrayType);
        if (stdfs::is_directory(path)) {
            for (const auto& entry : stdfs::directory_iterator(path)) {
                describeFile(entry.path().string(), clientPath, array);
            }
        } else {
            describeFile(path, clientPath, array);
        }
        request->setResult(printRapidJsonDocument(array));
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), path);
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    return true;
}

bool CConfigurationManager::HandleCreateDirectory(const std::string& body, Permission::EPermissionType,
                                                  std::shared_ptr<ClientRequest> request) {
    if (body.empty()) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Body empty");
        return false;
    }
    rapidjson::Document doc;
    platform::parseJson(doc, body);
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("filename")) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    doc.RemoveMember("filename");
    std::vector<std::string> extra;
    fsLeafKeys(doc, "", extra);
    for (const auto& key : extra) {
        zek::log::warn(ZEK_LOG_LOC, "Invalid input: {}", key);
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Invalid key for: " + key);
    }
    if (!extra.empty())
        return false;
    std::string path;
    if (!getRequestedPath(body, request, path))
        return false;
    const std::string clientPath = path;
    if (!resolveClientPath(path, request))
        return false;
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(path, ec))) {
        zek::log::warn(ZEK_LOG_LOC, "Path: {} already exists", path);
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused,
                                "A file or directory with that name already exists");
        return false;
    }
    if (refuseTarget(clientPath, path, kProtected | kContained, request))
        return false;
    if (const platform::MadeFolder made = platform::makeFolder(path, 0755); !made.ok) {
        const std::string why = made.line;
        zek::log::error(ZEK_LOG_LOC, "Unable to create dir: {}", why);
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Failed to create directory: " + why);
        return false;
    }
    zek::log::debug(ZEK_LOG_LOC, "Directory created: {}", path);
    return true;
}

bool CConfigurationManager::HandleFsRemoveFile(const std::string& body, Permission::EPermissionType,
                                               std::shared_ptr<ClientRequest> request) {
    std::vector<std::string> paths;
    if (!getRequestedPath(body, request, paths))
        return false;
    for (auto path : paths) {
        const std::string clientPath = path;
        // sanitizePath checks the folder the entry lives in: the entry itself may be a link,
        // which is removed, never what it points to.
        if (!resolveClientPath(path, request) || refuseTarget(clientPath, path, kProtected, request))
            break;
        std::error_code ec;
        if (!stdfs::exists(stdfs::symlink_status(path, ec))) {
            request->setErrorVector(calder_errors::eNotFound, kFsRefused,
                                    "File not found file name : " + clientPath);
            continue;
        }
        try {
            stdfs::remove_all(path);
            zek::log::debug(ZEK_LOG_LOC, "Remove path: {}", path);
        } catch (const std::exception& e) {
            zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), path);
            request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
            break;
        }
    }
    return true;
}

bool CConfigurationManager::HandleMoveLogFile(const std::string& body, Permission::EPermissionType,
                                              std::shared_ptr<ClientRequest> request) {
    zek::log::debug(ZEK_LOG_LOC, "last moved logfile path is: {}", movedLogPath);
    std::vector<std::string> paths;
    if (!getRequestedPath(body, request, paths))
        return false;
    if (paths.size() > 1) {
        zek::log::error(ZEK_LOG_LOC, "Invalid input: {}", body);
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    const std::string clientPath = paths.front();
    std::string target = clientPath;
    if (!resolveClientPath(target, request) ||
        refuseTarget(clientPath, target, kProtected | kContained, request))
        return false;
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? target : target.substr(0, slash);
    std::error_code ec;
    if (!stdfs::is_directory(folder, ec)) {
        if (const platform::MadeFolder made = platform::makeFolder(folder, 0755); made.ok) {
            zek::log::debug(ZEK_LOG_LOC, "Directory created: {}", folder);
        } else {
            zek::log::error(ZEK_LOG_LOC, "{}", made.line);
            // The client hears its own path, never the board's.
            request->setErrorVector(
                calder_errors::eBadRequest, kFsRefused,
                "Failed to create directory: " + clientPath.substr(0, clientPath.rfind('/')));
            return false;
        }
    }
    const std::string source = movedLogPath;
    if (!stdfs::exists(source, ec)) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Path not exists: " + logFileStorage);
        return false;
    }
    zek::log::debug(ZEK_LOG_LOC, "moving path from {} to {}", source, target);
    if (stdfs::path(source).lexically_normal() == stdfs::path(target).lexically_normal()) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "File already moved");
        return false;
    }
    // A rename would replace an existing file; mv would move the log into an existing folder.
    if (stdfs::exists(stdfs::symlink_status(target, ec))) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused,
                                "A file or directory with that name already exists");
        return false;
    }
    logFileStorage = clientPath;
    Configurator::instance().set_log_size(checkIsInternalFlash(clientPath) ? 2000000 : 128000);
    std::string why;
    if (m_rename(source, target, why)) {
        zek::log::debug(ZEK_LOG_LOC, "after new move, log path is: {}", target);
    } else {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", why, source);
        if (platform::commandRunner().runProgram({"mv", source, target}) != 0) {
            request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Source file doesn't exists");
            return false;
        }
    }
    movedLogPath = target;
    Configurator::instance().set_moved_log(movedLogPath);
    // Our own lines go on in the moved file (after mv the old one is gone).
    if (!zek::log::reopen_file(movedLogPath)) {
        zek::log::warn(ZEK_LOG_LOC, "The log goes on in the old file: {}", movedLogPath);
    }
    return true;
}

bool CConfigurationManager::HandleZekDownload(const std::string& body, Permission::EPermissionType method,
                                              std::shared_ptr<ClientRequest> request) {
    if (method == Permission::eptPost) {
        if (m_dispatcher == nullptr) {
            request->setErrorVector(calder_errors::eInternalError, kFsRefused, "Unhandled command");
            return false;
        }
        if (body != "true" && body != "false") {
            request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
            return false;
        }
        m_dispatcher->downloadEnabled = body == "true";
        return true;
    }
    request->setResult(m_dispatcher != nullptr && m_dispatcher->downloadEnabled ? "1" : "0");
    return true;
}

// ---- the receiver's media and information ----

bool CConfigurationManager::sendTagged(const std::shared_ptr<ClientRequest>& request,
                                       const std::string& line) {
    const int status = m_tolkManager != nullptr ? m_tolkManager->pushRequest(line, true) : 0;
    if (status == 4 || status == 17)
        return false;
    const std::string text = CParameterManager::linkStatusText(status);
    request->setErrorVector(calder_errors::eGatewayTimeout, kFsRefused, text);
    zek::log::error(ZEK_LOG_LOC, "{}", text);
    request->onComplete();
    return true;
}

bool CConfigurationManager::HandleFsInit(const std::string& body, Permission::EPermissionType,
                                         std::shared_ptr<ClientRequest> request) {
    if (!enterPending(request))
        return false;
    const std::string name = fsUnquotedMember(body, "device");
    const auto letter = fsBlockLetters().find(name);
    if (letter == fsBlockLetters().end()) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsDeviceInvalid);
        request->onComplete();
        return true;
    }
    return sendTagged(request, "%CONFIGFSINIT_" + std::to_string(request->getUid()) + "%init,/dev/blk/" +
                                   letter->second + "\r\n");
}

bool CConfigurationManager::HandleFsInitStat(const std::string& text, Permission::EPermissionType,
                                             std::shared_ptr<ClientRequest> request) {
    const auto equals = text.rfind('=');
    const auto letter = equals == std::string::npos ? fsBlockLetters().end()
                                                    : fsBlockLetters().find(fsTrim(text.substr(equals + 1)));
    if (letter == fsBlockLetters().end()) {
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsDeviceInvalid);
        request->onComplete();
        return true;
    }
    if (!enterPending(request))
        return false;
    return sendTagged(request, "%CONFIGFSINITSTAT_" + std::to_string(request->getUid()) +
                                   "%print,/par/dev/blk/" + letter->second + "/status/prog\r\n");
}

bool CConfigurationManager::HandleFileInfo(const std::string& body, Permission::EPermissionType,
                                           std::shared_ptr<ClientRequest> request) {
    const std::string name = fsUnquotedMember(body, "filename");
    const std::string command = "print,/log/" + name;
    // The name goes into a terminal line: it must stay one print of one log file.
    bool climbs = false;
    for (std::size_t start = 0; start <= name.size();) {
        const auto slash = name.find('/', start);
        if (name.substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..")
            climbs = true;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (climbs || !zek::calder::tolk::isSingleCommand(command)) {
        zek::log::warn(ZEK_LOG_LOC, "Refused log file name for fileinfo");
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
        return false;
    }
    if (!enterPending(request))
        return false;
    return sendTagged(request,
                      "%CONFIGFILEINFO_" + std::to_string(request->getUid()) + "%" + command + "\r\n");
}

bool CConfigurationManager::HandleTechdump(const std::string&, Permission::EPermissionType,
                                           std::shared_ptr<ClientRequest> request) {
    if (!enterPending(request))
        return false;
    return sendTagged(
        request, "%CONFIGTECHDUMP_" + std::to_string(request->getUid()) + "%create,/support/techdump\r\n");
}

bool CConfigurationManager::HandleReceiverConfig(const std::string&, Permission::EPermissionType,
                                                 std::shared_ptr<ClientRequest> request) {
    if (!enterPending(request))
        return false;
    return sendTagged(request, "%CONFIGALL_" + std::to_string(request->getUid()) + "%print,/:on\r\n");
}

// ---- firmware ----

namespace {
// The last complete progress record; process-wide. The request thread reads it, the worker that
// concludes an update sets it too.
std::mutex& fsProgressMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& fsLastProgress() {
    static std::string text;
    return text;
}
// A conclusion that the file could not take (the disk full): the status route answers it in place
// of the file's older record, and writes it once the file can take it.
std::string& fsUnwritten() {
    static std::string text;
    return text;
}
void setLastProgress(std::string text) {
    std::lock_guard<std::mutex> lock(fsProgressMutex());
    fsLastProgress() = std::move(text);
    fsUnwritten().clear();
}

std::string updateProgressPath() {
    std::string folder;
    Configurator::instance().get_string("folders.rcv_config", folder, "/home/root/config/");
    return (stdfs::path(platform::rooted(folder)) / "calder/update_progress.txt").string();
}

// A package's information (its first section) is a small manifest: a larger one is refused, not
// held whole in memory.
constexpr std::uint64_t kFwInfoLimit = 1u << 20;

// The updater's progress file holds one record of a few hundred bytes.
constexpr std::size_t kProgressLimit = 1u << 20;

// The updater's private folders, in the temporary folder calder gives it.
constexpr const char* kUpdaterFolders = "quor_update.";

// Whole or not at all: the status route reads the file at any time. False, with errno set and the
// file as it was, when it could not be written.
bool writeProgress(const std::string& path, const std::string& line) {
    if (const platform::MadeFolder made = platform::makeFolder(platform::folderOf(path), 0755);
        !made.line.empty())
        zek::log::warn(ZEK_LOG_LOC, "{}", made.line);
    if (zek::writeWholeFile(path, line))
        return true;
    const int error = errno;
    zek::log::error(ZEK_LOG_LOC, "Unable to write {}: {}", path, std::strerror(error));
    errno = error;
    return false;
}

std::string progressText(const std::string& path) {
    // Nothing else is opened: a FIFO there would hold the reader.
    std::error_code ec;
    if (!stdfs::is_regular_file(path, ec))
        return {};
    try {
        const auto bytes = zek::fs::read_file(path, kProgressLimit);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return {};
    }
}

// What the updater's last record says: the board's one codec of the progress file, bounded.
using ProgressRecord = platform::UpdateRecord;

ProgressRecord parseRecord(const std::string& text) {
    return platform::parseUpdateRecord(text);
}

// A record as the updater writes it: one compact line, its members in the updater's order.
std::string recordLine(const std::string& state, std::uint64_t size, std::uint64_t received,
                       const std::string& module) {
    return platform::updateRecordLine(state, size, received, module);
}

// How a run's last record says it ended, written by the updater or by calder: the reboot called,
// the receiver resumed, or the package refused before anything was stopped. Any other last record
// belongs to a run that was killed.
constexpr const char* kEndRebooting = platform::kEndRebooting;
constexpr const char* kEndResumed = platform::kEndResumed;

bool saysItsEnd(const std::string& module) {
    return platform::saysItsEnd(module);
}

// Shown with its end, also when the file cannot take it (the disk full): the status route then
// answers it from memory.
void reportEnd(const std::string& path, const std::string& line) {
    const bool written = writeProgress(path, line);
    setLastProgress(line);
    if (!written) {
        std::lock_guard<std::mutex> lock(fsProgressMutex());
        fsUnwritten() = line;
    }
}

// One of the board's programs, found where the updater finds it.
int runBoardProgram(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"/usr/bin/env", "PATH=" + platform::boardPath()};
    argv.insert(argv.end(), words.begin(), words.end());
    return platform::commandRunner().runProgram(argv);
}

// The board's reboot, only ever the root's own: under a root folder (tests, the demonstration) a
// reboot found further on calder's PATH would be this machine's.
int rebootBoard() {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string program = platform::rooted(std::string(folder) + "/reboot");
        if (::access(program.c_str(), X_OK) == 0)
            return platform::commandRunner().runProgram({program});
    }
    zek::log::error(ZEK_LOG_LOC, "No reboot program in the root's folders");
    return 127;
}

// The updater suspends Brandel under the process monitor and kills it; only a run that asked for
// the reboot brings it back by itself. Resuming one that runs changes nothing.
// Empty once the receiver runs again, else why not: tried three times, a second apart.
std::string resumeReceiver() {
    constexpr int kTries = 3;
    std::string why;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        const int status = runBoardProgram({"kestrin", "--resume", "brandel"});
        if (status == 0)
            return {};
        why = "kestrin --resume brandel ended with " + std::to_string(status);
        zek::log::error(ZEK_LOG_LOC, "{} (try {} of {})", why, attempt, kTries);
        if (attempt < kTries)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return why;
}

// The failed run's end: the receiver resumed, or said not to be.
std::string resumedLine(const std::string& why) {
    const std::string unresumed = resumeReceiver();
    if (!unresumed.empty())
        return recordLine("failed", 0, 0, std::string(platform::kEndUnresumed) + ": " + why + " (" + unresumed + ")");
    return recordLine("failed", 0, 0, std::string(kEndResumed) + ": " + why);
}

// True when the "done" was written before the system started, so its reboot came: its writer
// leaves a marker in /var/run, which every boot empties, before it writes it. (The wall clock is set
// from GNSS time after the start: a boot time reckoned from it may lie either side of the record.)
bool doneBeforeBoot() {
    std::error_code ec;
    return !stdfs::exists(platform::rooted(platform::kUpdateDoneMarker), ec);
}

void removeUpdaterCopies(std::size_t* held = nullptr) {
    const auto removed = zek::fs::remove_unheld_folders(platform::rooted("/tmp"), kUpdaterFolders, held);
    if (!removed.empty())
        zek::log::warn(ZEK_LOG_LOC, "Removed {} package copies of killed updaters, the first {}",
                       removed.size(), removed.front());
}

// An update whose updater no longer runs ends as the updater would have ended it: a run that
// installed ("done") reboots the board, any other resumes the receiver, and the last record says
// which. `status`: the updater's exit status when known; `atStart`: calder's own start, where a
// file without a record says there was no update.
void concludeEnded(std::optional<int> status, bool atStart) {
    const std::string path = updateProgressPath();
    std::error_code ec;
    if (atStart && !stdfs::is_regular_file(path, ec))
        return;
    const ProgressRecord record = parseRecord(progressText(path));
    if (atStart && !record.valid)
        return;
    // A receiver an earlier conclusion could not bring back: each start tries again.
    const std::string unresumed = std::string(platform::kEndUnresumed) + ": ";
    if (atStart && record.state == "failed" && record.module.rfind(unresumed, 0) == 0) {
        std::string why = record.module.substr(unresumed.size());
        if (const auto cause = why.rfind(" (kestrin "); cause != std::string::npos)
            why.erase(cause);
        zek::log::warn(ZEK_LOG_LOC, "The receiver was not resumed after the update ({}): resuming it", why);
        reportEnd(path, resumedLine(why));
        return;
    }
    if (saysItsEnd(record.module))
        return;
    const std::string ended =
        status ? "quor_update ended with " + std::to_string(*status) : "quor_update ended";
    // How far a run cut short had come, as its last record said.
    std::string reached;
    if (record.state == "upgrading") {
        if (!record.module.empty())
            reached = ", during " + record.module;
        if (record.size != 0)
            reached += (reached.empty() ? ", with " : " with ") + std::to_string(record.received) + " of " +
                       std::to_string(record.size) + " bytes done";
    }
    if (record.state == "done") {
        if (atStart && doneBeforeBoot())
            return;
        // Said before the reboot is called: a start after it must not reboot again.
        const std::string why = ended + " before its reboot";
        zek::log::error(ZEK_LOG_LOC, "{}: rebooting", why);
        reportEnd(path,
                  recordLine("done", record.size, record.received, std::string(kEndRebooting) + ": " + why));
        const int rebooted = rebootBoard();
        if (rebooted != 0)
            zek::log::error(ZEK_LOG_LOC, "reboot ended with {}", rebooted);
        return;
    }
    const std::string why = (status ? ended : ended + " before it reported an end") + reached;
    zek::log::error(ZEK_LOG_LOC, "{}: resuming the receiver", why);
    reportEnd(path, resumedLine(why));
}

// After the end of an updater this calder started.
void concludeUpdate(int status) {
    concludeEnded(status, false);
    removeUpdaterCopies();
}

// An update that no updater runs any more, its end not known here.
void concludeUnheldUpdate(bool atStart) {
    const std::string path = updateProgressPath();
    std::error_code ec;
    // The whole-file writer's temporaries of the progress file (its name and six letters or
    // digits), only while no updater runs (the caller holds the update lock): a running one writes
    // through them too.
    const std::string name = stdfs::path(path).filename().string() + ".";
    std::error_code other;
    for (stdfs::directory_iterator it(stdfs::path(path).parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() == name.size() + 6 && file.compare(0, name.size(), name) == 0 &&
            std::all_of(file.begin() + static_cast<std::ptrdiff_t>(name.size()), file.end(),
                        [](unsigned char c) { return std::isalnum(c) != 0; }) &&
            it->is_regular_file(other) && !it->is_symlink(other))
            stdfs::remove(it->path(), other);
    }
    concludeEnded(std::nullopt, atStart);
}

// Whether the last record lacks the end that its run said (the reboot called, the receiver
// resumed): with the update lock free, its updater is gone without one.
bool unended(const ProgressRecord& record) {
    return record.valid && !saysItsEnd(record.module);
}

// The exit status of this calder's updater that ended while a program it started still wrote
// (and held the update lock): its run is concluded with it once that program ends. Under
// updateStartMutex.
std::optional<int>& endedBeforeItsWriter() {
    static std::optional<int> status;
    return status;
}

// Concludes, under the update lock (the caller holds it), a run that ended without its end. One
// whose end this calder said but the file could not take (a full disk) is concluded already.
void concludeIfUnended(const char* whose) {
    bool said = false;
    {
        std::lock_guard<std::mutex> lock(fsProgressMutex());
        said = !fsUnwritten().empty();
    }
    const std::optional<int> status = std::exchange(endedBeforeItsWriter(), std::nullopt);
    if (!said && unended(parseRecord(progressText(updateProgressPath())))) {
        if (status) {
            concludeUpdate(*status);
            return;
        }
        zek::log::warn(ZEK_LOG_LOC, "{} ended without concluding its update", whose);
        concludeUnheldUpdate(false);
    }
    removeUpdaterCopies();
}

// A start of an update and every conclusion, one at a time within calder (the update lock keeps
// them apart from other programs).
std::mutex& updateStartMutex() {
    static std::mutex mutex;
    return mutex;
}

void sayWhatWasSetAside(const platform::UpdateLock& update) {
    if (!update.note().empty())
        zek::log::warn(ZEK_LOG_LOC, "The firmware update lock: {}", update.note());
}

// Every run concluded, whoever started it (this calder, an earlier one, the receiver's fld, a
// shell): four times a second the update lock is probed and the progress file looked at; once the
// lock is free after a hold, or the file or the temporary folder changed while it was free (a run
// that began and ended between two looks), a record without its end is concluded as this calder
// concludes its own updater's, and package copies of ended runs are removed, under the lock, so
// that no update starts meanwhile.
class UpdateWatch {
  public:
    ~UpdateWatch() { stop(); }
    // `held`: the lock was held when calder looked at its start.
    void start(bool held) {
        stop();
        std::lock_guard<std::mutex> lock(_mutex);
        _cancelled = false;
        _sawHeld = held;
        _seen = stamp();
        _thread = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _cancelled = true;
            _wake.notify_all();
        }
        if (_thread.joinable())
            _thread.join();
    }

  private:
    // What tells that the progress file changed, or the temporary folder (where an updater killed
    // before its first record leaves its package copy).
    struct Stamp {
        bool exists = false;
        std::int64_t seconds = 0, nanoseconds = 0, size = 0;
        ino_t inode = 0;
        std::int64_t folderSeconds = 0, folderNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp() {
        Stamp stamp;
        struct stat st {};
        if (::lstat(updateProgressPath().c_str(), &st) == 0)
            stamp = {true, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, st.st_ino, 0, 0};
        if (::stat(platform::rooted("/tmp").c_str(), &st) == 0) {
            stamp.folderSeconds = st.st_mtim.tv_sec;
            stamp.folderNanoseconds = st.st_mtim.tv_nsec;
        }
        return stamp;
    }
    void run() {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return _cancelled; })) {
            try {
                look();
            } catch (const std::exception& e) {
                zek::log::error(ZEK_LOG_LOC, "Watching the firmware updates: {}", e.what());
            }
        }
    }
    void look() {
        if (platform::updateLockBusy()) {
            _sawHeld = true;
            return;
        }
        if (!_sawHeld && stamp() == _seen)
            return;
        std::lock_guard<std::mutex> start(updateStartMutex());
        platform::UpdateLock update = platform::UpdateLock::take(std::chrono::milliseconds(0));
        sayWhatWasSetAside(update);
        if (!update.held()) {
            // One has just begun.
            _sawHeld = update.state() == platform::UpdateLock::State::busy;
            return;
        }
        _sawHeld = false;
        concludeIfUnended("An updater this calder did not start");
        _seen = stamp();
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _cancelled = false;
    bool _sawHeld = false;
    Stamp _seen;
    std::thread _thread;
};

UpdateWatch& updateWatch() {
    static UpdateWatch watch;
    return watch;
}
}  // namespace

void CConfigurationManager::concludeInterruptedUpdate() {
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(updateStartMutex());
        platform::UpdateLock update = platform::UpdateLock::take(std::chrono::milliseconds(0));
        sayWhatWasSetAside(update);
        held = !update.held();
        if (update.held()) {
            // Both calder and its updater ended mid-update (a kill, a power cut): no one else will.
            removeUpdaterCopies();
            concludeUnheldUpdate(true);
        } else if (update.state() == platform::UpdateLock::State::failed) {
            zek::log::error(ZEK_LOG_LOC, "Firmware updates cannot be watched: {}", update.why());
        }
    }
    // An updater that runs on (an earlier calder's, fld's, a shell's) is concluded once it ends.
    updateWatch().start(held);
}

void CConfigurationManager::stopUpdateWatch() {
    updateWatch().stop();
}

bool CConfigurationManager::HandleFwInfo(const std::string& body, Permission::EPermissionType,
                                         std::shared_ptr<ClientRequest> request) {
    std::string name;
    if (!getRequestedPath(body, request, name)) {
        zek::log::error(ZEK_LOG_LOC, "Incorrect path of update image in body request");
        return false;
    }
    // The next update's package is the last one examined, and only when it could be read: one
    // refused here is not installed by the next start.
    fwImagePath.clear();
    try {
        const auto package = findUpdateFile(name);
        if (!package) {
            request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Configuration data not found");
            return false;
        }
        if (Configurator::instance().isStellanQuor()) {
            // Read from the package as a stream: no copy beside it, and only the answer in memory,
            // whatever the package's size.
            std::string error;
            const auto span = zek::findItbSection0(package->string(), error);
            if (!span) {
                zek::log::error(ZEK_LOG_LOC, "fail get fwinfo with err=1: {}", error);
                request->setErrorVector(calder_errors::eBadRequest, kFsRefused,
                                        "Firmware image is not valid");
                return false;
            }
            if (span->size > kFwInfoLimit) {
                zek::log::error(ZEK_LOG_LOC, "Firmware information of {} bytes refused", span->size);
                request->setErrorVector(calder_errors::ePayloadTooLarge, kFsRefused,
                                        "Firmware information too large: " + std::to_string(span->size) +
                                            " bytes, at most " + std::to_string(kFwInfoLimit));
                return false;
            }
            std::string text;
            if (!zek::readItbSpan(package->string(), *span, text, error)) {
                zek::log::error(ZEK_LOG_LOC, "fail get fwinfo with err=1: {}", error);
                request->setErrorVector(calder_errors::eBadRequest, kFsRefused,
                                        "Firmware image is not valid");
                return false;
            }
            fwImagePath = package->string();
            request->setResult(text);
            return true;
        }
        const stdfs::path info = package->parent_path() / "fwinfo.json";
        // A link left there would make the read below answer whatever it points to.
        stdfs::remove(info);
        int result = 0;
        std::make_shared<ArchiveExtract>()->state_machine(package->string(), "fwinfo.json", result);
        if (result == -1) {
            zek::log::error(ZEK_LOG_LOC, "fail get fwinfo with err={}", result);
            request->setErrorVector(calder_errors::eBadRequest, kFsRefused, "Firmware image is not valid");
            return false;
        }
        if (stdfs::is_regular_file(stdfs::symlink_status(info))) {
            const auto bytes = zek::fs::read_file(info.string(), kFwInfoLimit);
            request->setResult(std::string(bytes.begin(), bytes.end()));
            std::error_code ec;
            stdfs::remove(info, ec);
            if (ec)
                zek::log::error(ZEK_LOG_LOC, "Exception: {}", ec.message());
        }
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {}", e.what());
        request->setErrorVector(calder_errors::eBadRequest, kFsRefused, kFsInvalid);
    }
    return true;
}

bool CConfigurationManager::HandleFwUpdate(const std::string&, Permission::EPermissionType,
                                           std::shared_ptr<ClientRequest> request) {
    std::lock_guard<std::mutex> lock(updateStartMutex());
    // One update at a time, whoever started it (this calder, an earlier run of it, the receiver's
    // fld, a shell): the updater's own lock says, and is held from here on, handed to the updater.
    auto update = std::make_shared<platform::UpdateLock>(platform::UpdateLock::take());
    sayWhatWasSetAside(*update);
    if (update->state() == platform::UpdateLock::State::busy) {
        std::string state = progressText(updateProgressPath());
        if (!state.empty() && state.back() == '\n')
            state.pop_back();
        zek::log::warn(ZEK_LOG_LOC, "Firmware update refused: another one runs");
        // A record with its end is an earlier run's: the one that runs writes none (the
        // configuration pages' upgrade) or has not written its first yet.
        request->setErrorVector(calder_errors::eConflict, "Firmware update not started",
                                unended(parseRecord(state))
                                    ? "Another firmware update is running: " + state
                                    : std::string("Another firmware update is running"));
        return false;
    }
    if (!update->held()) {
        zek::log::error(ZEK_LOG_LOC, "Firmware update not started: {}", update->why());
        request->setErrorVector(calder_errors::eInternalError, "Firmware update not started",
                                "Unable to take the update lock: " + update->why());
        return false;
    }
    std::error_code ec;
    if (fwImagePath.empty() || !stdfs::is_regular_file(fwImagePath, ec)) {
        zek::log::error(ZEK_LOG_LOC, "Incorrect image path for update {}", fwImagePath);
        request->setErrorVector(calder_errors::eBadRequest, "Firmware image is not valid",
                                "Incorrect image path for update");
        return false;
    }
    auto& settings = Configurator::instance();
    std::string applications, address, port;
    settings.get_string("folders.applications", applications, "/home/root/application");
    // Where the board's updater finds the GNSS module.
    settings.get_string("update.module_address", address, "192.168.3.1");
    settings.get_string("update.module_port", port, "28784");
    const auto plain = [](const std::string& text, const char* allowed) {
        return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
    };
    if (!plain(address, "0123456789.abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-:") ||
        address.front() == '-' || !plain(port, "0123456789") || port.size() > 5) {
        zek::log::error(ZEK_LOG_LOC, "Module address for the updater not valid: {}:{}", address, port);
        request->setErrorVector(calder_errors::eInternalError, "Firmware update not started",
                                "Module address of the updater not valid");
        return false;
    }
    // A run that ended without its end since the watch last looked is concluded first.
    concludeIfUnended("An earlier updater");
    // A fresh run starts at "upgrading", not at the end of the last one. One whose progress cannot
    // be written (a full disk) is not started: nothing could say how it went. A folder at the
    // file's place is replaced as a damaged file is.
    const std::string progressPath = updateProgressPath();
    if (stdfs::is_directory(stdfs::symlink_status(progressPath, ec))) {
        zek::log::warn(ZEK_LOG_LOC, "A folder stood at {}: removed", progressPath);
        stdfs::remove_all(progressPath, ec);
    }
    // Put back when no updater starts: the status then says what the last run said.
    const std::string before = progressText(progressPath);
    if (!writeProgress(progressPath,
                       "{\"state\":\"upgrading\",\"size\":0,\"received\":0,\"module\":\"\"}\n")) {
        const bool full = errno == ENOSPC || errno == EDQUOT;
        request->setErrorVector(full ? calder_errors::eInsufficientStorage : calder_errors::eInternalError,
                                "Firmware update not started",
                                full ? cst::NOT_ENOUGH_SPACE : "Unable to write the update status file");
        return false;
    }
    zek::log::info(ZEK_LOG_LOC, "Starting quor update ...");
    // The programs the updater runs (fwtool, kestrin, reboot, ...) are the root's own, whatever
    // PATH calder was started with. No shell: the image path stays one argument whatever it holds.
    // The updater checks the package's signature before it stops anything.
    // Its temporary folder is the board's /tmp, where the installer leaves its status file.
    // Started here, so that the answer says whether it runs; the worker waits for its end.
    const std::string updater = platform::rooted((stdfs::path(applications) / "sbin/quor_update").string());
    std::shared_ptr<platform::StartedProgram> started = platform::commandRunner().startProgram(
        {updater, "-f", fwImagePath, "-i", address, "-p", port},
        {"PATH=" + platform::boardPath(), "TMPDIR=" + platform::rooted("/tmp"),
         std::string(platform::kUpdateLockFdVariable) + "=" + std::to_string(platform::kHandedFd)},
        update->fd());
    if (!started) {
        const std::string why = std::strerror(errno);
        zek::log::error(ZEK_LOG_LOC, "Firmware update not started: {} could not be started: {}", updater,
                        why);
        bool restored = true;
        if (before.empty()) {
            stdfs::remove(progressPath, ec);
            restored = !ec;
        } else {
            restored = writeProgress(progressPath, before);
        }
        if (!restored)
            zek::log::error(ZEK_LOG_LOC, "The update status could not be put back");
        request->setErrorVector(calder_errors::eInternalError, "Firmware update not started",
                                "Unable to start the updater: " + why);
        return false;
    }
    setLastProgress({});
    // The lock stays ours too until the run is concluded: no update starts between the updater's
    // end and its conclusion, and a kill of calder leaves it to the updater.
    m_worker->post(
        [update, started] {
            const int status = started->wait();
            {
                std::lock_guard<std::mutex> end(updateStartMutex());
                // The updater and every writer it started shared our hold: with ours let go, the lock
                // is free only once none of them runs. One still writing (its updater killed) keeps
                // the run unconcluded until it ends; the watch then concludes it.
                update->release();
                platform::UpdateLock after = platform::UpdateLock::take(std::chrono::milliseconds(0));
                if (after.held()) {
                    // The next update may start whatever the conclusion met.
                    try {
                        concludeUpdate(status);
                    } catch (const std::exception& e) {
                        zek::log::error(ZEK_LOG_LOC, "Concluding the update: {}", e.what());
                    }
                } else {
                    endedBeforeItsWriter() = status;
                    zek::log::warn(ZEK_LOG_LOC,
                                   "quor_update ended with {} while a program it started still holds the "
                                   "update lock: the update is concluded once that ends",
                                   status);
                }
            }
            // Said once all that follows its end is done.
            zek::log::info(ZEK_LOG_LOC, "quor_update ended with {}", status);
            return status;
        });
    return true;
}

bool CConfigurationManager::HandleFwUpdateStatus(const std::string&, Permission::EPermissionType,
                                                 std::shared_ptr<ClientRequest> request) {
    const std::string path = updateProgressPath();
    std::error_code ec;
    std::lock_guard<std::mutex> lock(fsProgressMutex());
    if (!fsUnwritten().empty()) {
        // The file holds an older record than the end this run concluded; once there is room it
        // takes the end too. Tried quietly: the page asks every second.
        if (zek::writeWholeFile(path, fsUnwritten()))
            fsUnwritten().clear();
        request->setResult(fsLastProgress());
        return true;
    }
    const stdfs::file_type kind = stdfs::symlink_status(path, ec).type();
    if (kind == stdfs::file_type::not_found) {
        zek::log::error(ZEK_LOG_LOC, "File {} not exists", path);
        request->setErrorVector(calder_errors::eBadRequest,
                                "Path not exists: ", "Unable to read update status file");
        return false;
    }
    if (!stdfs::is_regular_file(path, ec)) {
        // Something else stands there: said for what it is (an update's start replaces it).
        const bool linked = kind == stdfs::file_type::symlink;
        const stdfs::file_type target = linked ? stdfs::status(path, ec).type() : kind;
        const char* what = target == stdfs::file_type::not_found   ? "a link to nothing"
                           : target == stdfs::file_type::directory ? "a folder"
                           : target == stdfs::file_type::fifo      ? "a FIFO"
                                                                   : "not a plain file";
        zek::log::error(ZEK_LOG_LOC, "The update status file {} is {}", path, what);
        request->setErrorVector(calder_errors::eInternalError, kFsRefused,
                                std::string("Unable to read update status file: its path holds ") + what);
        return false;
    }
    try {
        const auto bytes = zek::fs::read_file(path, kProgressLimit);
        std::string text(bytes.begin(), bytes.end());
        if (text.find("state") != std::string::npos)
            fsLastProgress() = std::move(text);
    } catch (const std::exception& e) {
        zek::log::warn(ZEK_LOG_LOC, "Exception: {}", e.what());
    }
    // A file without a record (cut short, unreadable) says nothing of how an update went.
    if (fsLastProgress().empty()) {
        request->setErrorVector(calder_errors::eInternalError, kFsRefused,
                                "Unable to read update status file");
        return false;
    }
    request->setResult(fsLastProgress());
    return true;
}

void CConfigurationManager::registerFileRows() {
    using P = Permission;
    const Permission rootAdminPost(P::eptPost, P::eptPost, 0, 0);
    registerOpen(cst::CALDER_MOUNTLIST, P::eptGet, &CConfigurationManager::HandleMountList);
    registerOpen(cst::CALDER_MEDIAPOINT_URL, P::eptGet, &CConfigurationManager::HandleMediapoint);
    registerOpen(cst::CALDER_LOG_FILE_STORAGE, P::eptGet, &CConfigurationManager::HandleLogFileStorage);
    registerOpen(cst::CALDER_FS_LIST_FILE, P::eptGet, &CConfigurationManager::HandleFsList);
    registerRestricted(cst::CALDER_FS_CREATE_DIR, P::eptPost, rootAdminPost,
                       &CConfigurationManager::HandleCreateDirectory);
    registerRestricted(cst::CALDER_FS_REMOVEFILE, P::eptPost, rootAdminPost,
                       &CConfigurationManager::HandleFsRemoveFile);
    registerRestricted(cst::CALDER_MOVE_LOG, P::eptPost, rootAdminPost,
                       &CConfigurationManager::HandleMoveLogFile);
    // The switch opens the downloads to the user group: only root and admin may turn it, or a user
    // could open its own downloads.
    const std::uint16_t getPost = P::eptGet | P::eptPost;
    registerRestricted(cst::CALDER_ZEK_DOWNLOAD, getPost, Permission(getPost, getPost, P::eptGet, P::eptGet),
                       &CConfigurationManager::HandleZekDownload);
    // Erasing a medium and installing firmware are the administrator's, as uploads are.
    registerRestricted(cst::CALDER_FS_INIT, P::eptPost, rootAdminPost, &CConfigurationManager::HandleFsInit);
    registerOpen(cst::CALDER_FS_INIT_STAT, P::eptGet, &CConfigurationManager::HandleFsInitStat);
    registerOpen(cst::CALDER_INFO_FILE, P::eptPost, &CConfigurationManager::HandleFileInfo);
    // A dump packs the receiver's logs onto the flash: the administrator's, as the log switches are.
    registerRestricted(cst::CALDER_TECHDUMP, P::eptGet, Permission(P::eptGet, P::eptGet, 0, 0),
                       &CConfigurationManager::HandleTechdump);
    registerOpen(cst::CALDER_RECEIVER_CONFIG, P::eptGet, &CConfigurationManager::HandleReceiverConfig);
    registerOpen(cst::CALDER_FW_INFO, P::eptGet, &CConfigurationManager::HandleFwInfo);
    registerRestricted(cst::CALDER_FW_UPDATE, P::eptPost, rootAdminPost,
                       &CConfigurationManager::HandleFwUpdate);
    registerOpen(cst::CALDER_FW_UPDATE_STATUS, P::eptGet, &CConfigurationManager::HandleFwUpdateStatus);
}
