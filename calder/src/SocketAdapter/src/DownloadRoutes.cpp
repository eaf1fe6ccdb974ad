// The download routes of CHTTPManager: the registry of one-time download URLs, the checks of what
// a download names, and the route bodies that stream one file or a zip archive.
#include "DownloadRoutes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/regex.hpp>
#include <rapidjson/document.h>

#include "ArchiveServer.h"
#include "CHTTPInterface.h"
#include "CHTTPManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "FileServer.h"
#include "HttpResponse.h"
#include "HttpSession.h"
#include "TolkSession.h"
#include "action_thread.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"

namespace stdfs = std::filesystem;
namespace cst = zek::calder::constants;

namespace {

constexpr std::uint16_t kGetPost = Permission::eptGet | Permission::eptPost;
// Takes the current log and copies with a one-digit suffix: "Application.log" and
// "Application-a.log.3" match, "Application.log.12" does not.
constexpr const char* kDefaultSystemLogRegex = "^Application.*\\.log(\\.[0-9])?$";
// buildSystemInfoLog() writes this file and configureDownloads() adds the same name to the search
// pattern, so both have to keep using this constant.
constexpr const char* kReceiverInfo = "ReceiverInfo.log";
constexpr const char* kNoPassphrase = "system log passphrase not set";

// getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
// on until all 16 are there. Any other failure gives an empty string, which addTemporaryAPI() does
// not accept as an id.
std::string randomId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    return to_hex_string(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes), true);
}

void refuseDownload(HttpSession& session, calder_errors::EErrorType code, const std::string& details) {
    write(session, code, cst::CANNOT_SATISFY, details);
}

std::string invalidEntry(const char* what) { return std::string(cst::INVALID_PARAMETERS) + what; }

// Entry names are counted from the base's elements: a trailing separator would count one more.
stdfs::path withoutTrailingSeparator(stdfs::path path) {
    // A path that ends in a separator has no file name, and its parent is the same path without
    // the separator: "usb/rec/" becomes "usb/rec". The root "/" has no relative part and stays as
    // it is.
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// Gives the medium that a path belongs to: "usb/rec/a.ts" gives "usb". A path without a separator
// is returned whole, and one that begins with a separator gives an empty string.
std::string firstElement(const stdfs::path& path) {
    const std::string text = path.string();
    return text.substr(0, text.find('/'));
}

// The route's first group: the rest of the URL after "/download/".
std::string matchGroup(HttpSession& session) {
    const auto& matches = session.matches();
    return matches.size() > 1 ? matches[1] : std::string();
}

// Checks the session for a permission after taking the request's body off the connection.
bool admitted(CHTTPManager& manager, const std::shared_ptr<HttpSession>& session, const Permission& permission,
              std::string& body) {
    // On false the callers just return, since the refusal is written before this function ends.
    if (!CHTTPManager::takeBody(*session, body)) {
        refuseDownload(*session, calder_errors::ePayloadTooLarge, "Request body too large");
        return false;
    }
    return manager.checkAuthentication(session, permission);
}

// The second mask is opened by the dispatcher's downloadEnabled setting, which is read at each
// request. Without a dispatcher it stays closed.
Permission downloadPermission(const Dispatcher* dispatcher) {
    const bool users = dispatcher != nullptr && dispatcher->downloadEnabled;
    return Permission(kGetPost, users ? kGetPost : 0, 0);
}

// A control character in a file's name (a line end would start a header of its own) goes out as "_".
// The file's name as a quoted string (a ";" or blank in it ends no parameter); a name with other
// than printable ASCII adds its UTF-8 bytes percent-encoded as filename*, the fallback holding "_"
// for each such byte. A control character, a line end above all, never reaches the head.
std::string attachment(const std::string& name) {
    // Both forms are built in one pass, and the second is used only if some byte was replaced in
    // the first. For the name a"é.ts the plain form is a\"__.ts, with one "_" for each of the two
    // bytes of é, and the encoded form is a%22%C3%A9.ts.
    std::string plain;
    std::string encoded;
    bool other = false;
    static const char kHex[] = "0123456789ABCDEF";
    for (const char ch : name) {
        // The unsigned value is needed for the comparisons above 0x7F, for isalnum() and for the
        // shift that picks the hex digit; a negative char would break each of them.
        const auto c = static_cast<unsigned char>(ch);
        const bool control = c < 0x20 || c == 0x7F;
        if (control || c > 0x7F) {
            plain += '_';
            other = true;
        } else {
            if (c == '"' || c == '\\') plain += '\\';
            plain += ch;
        }
        // Control characters are handled before the strchr() test for another reason too: strchr()
        // also finds the terminating zero, so a zero byte would count as a permitted character.
        if (control) {
            encoded += '_';
        } else if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", ch) != nullptr) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    std::string out = "attachment; filename=\"" + plain + "\"";
    if (other) out += "; filename*=UTF-8''" + encoded;
    return out;
}

}  // namespace

// ---- The registry ----

bool CHTTPManager::addTemporaryAPI(std::shared_ptr<TemporaryDownloadAPI> record) {
    // Ids are drawn from the system's random source: one must not be guessable from the request.
    const auto next = [this] { return newId ? newId() : randomId(); };
    // Held from the first draw to the insertion, so that no other request can take the same id
    // between the test and the emplace.
    std::unique_lock<std::shared_mutex> guard(temporaryApisLock);
    std::string id = next();
    // Ten candidates are tested. An empty id, which means that the random source failed, is passed
    // over like one already in use. When none fits, the registry is unchanged and the caller gets
    // false.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!id.empty() && temporaryApis.find(id) == temporaryApis.end()) {
            zek::log::debug(ZEK_LOG_LOC, "Temporary API: {}", id);
            record->id = id;
            record->created = clock();
            temporaryApis.emplace(id, std::move(record));
            return true;
        }
        zek::log::warn(ZEK_LOG_LOC, "Temporary API retry: {}", id);
        id = next();
    }
    return false;
}

// A record without a creation time counts as expired, and so does one whose age is exactly
// kTemporaryLife. It takes no lock itself: cleanTemporaryAPI() calls it with the registry locked.
bool CHTTPManager::isExpiredTemporaryAPI(const std::shared_ptr<TemporaryDownloadAPI>& record) const {
    return !record->created || clock() - *record->created >= kTemporaryLife;
}

bool CHTTPManager::cleanTemporaryAPI() {
    std::unique_lock<std::shared_mutex> guard(temporaryApisLock);
    for (auto it = temporaryApis.begin(); it != temporaryApis.end();) {
        if (isExpiredTemporaryAPI(it->second)) {
            zek::log::debug(ZEK_LOG_LOC, "Temporary API Expired: {}", it->first);
            it = temporaryApis.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

// Looking up and erasing happen under one lock, which is what makes a URL good for one use: of two
// requests with the same id, one gets the record and the other false. The age is not looked at
// here, so expired records have to be cleaned out before the call. On false, out is left as it
// was.
bool CHTTPManager::removeTemporaryAPI(const std::string& id, std::shared_ptr<TemporaryDownloadAPI>& out) {
    std::unique_lock<std::shared_mutex> guard(temporaryApisLock);
    const auto it = temporaryApis.find(id);
    if (it == temporaryApis.end()) {
        return false;
    }
    out = it->second;
    temporaryApis.erase(it);
    return true;
}

std::size_t CHTTPManager::temporaryApiCount() {
    std::unique_lock<std::shared_mutex> guard(temporaryApisLock);
    return temporaryApis.size();
}

// ---- What a download names ----

std::list<stdfs::path> CHTTPManager::getPathList(const stdfs::path& base, const std::string& json,
                                                 ErrorStructVector& errors) {
    // Accepts a JSON string for one entry or an array of strings for several. Failures are
    // reported through errors, which the caller has to test.
    std::list<stdfs::path> list;
    rapidjson::Document document;
    platform::parseJson(document, json);
    // The result of getPath() can be ignored here: on failure it adds nothing to the list and has
    // put the reason into errors.
    if (!document.HasParseError() && document.IsString()) {
        getPath(base, document, list, errors);
        return list;
    }
    if (!document.HasParseError() && document.IsArray() && !document.Empty()) {
        for (const auto& element : document.GetArray()) {
            // The loop goes on after a bad element so that errors names the others as well. Names
            // after it may still be added to the list, so errors, and not an empty list, tells
            // whether the request is good.
            if (!getPath(base, element, list, errors)) {
                list.clear();
            }
        }
        return list;
    }
    // Reached by text that does not parse, by an empty array and by other JSON types such as a
    // number or an object.
    errors.push_back(
        {calder_errors::eBadRequest, cst::CANNOT_SATISFY, invalidEntry(": json element is not a string or array of strings")});
    return {};
}

bool CHTTPManager::getPath(const stdfs::path& base, const rapidjson::Value& value, std::list<stdfs::path>& list,
                           ErrorStructVector& errors) {
    if (!value.IsString()) {
        errors.push_back({calder_errors::eBadRequest, cst::CANNOT_SATISFY, invalidEntry(": json element is not a string")});
        return false;
    }
    // Taken with its length, because a JSON string may contain a zero character, at which a plain
    // C string would end.
    const std::string name(value.GetString(), value.GetStringLength());
    // An entry names something directly in the base folder: "a.ts" is accepted, "sub/a.ts" is not.
    if (name.find('/') != std::string::npos) {
        errors.push_back(
            {calder_errors::eBadRequest, cst::CANNOT_SATISFY, invalidEntry(": json element contains a parent path")});
        return false;
    }
    stdfs::path full = base / name;
    // Has to come before the medium check and the push, because it replaces full with its
    // sanitized form, and that is the path to be tested and listed.
    if (!validatePath(full, errors)) {
        return false;
    }
    // A link inside the medium must not hand out what lies outside it.
    if (!isInsideMedium(firstElement(base), full.string())) {
        zek::log::warn(ZEK_LOG_LOC, "Path leaves its medium: {}", full.string());
        errors.push_back({calder_errors::eBadRequest, cst::CANNOT_SATISFY, cst::INVALID_FILE_REQUESTED});
        return false;
    }
    list.push_back(full);
    return true;
}

// The path is input and output: it takes the sanitized text even when the result is false. The
// three checks run regardless of each other, so errors can hold several reasons for one path; the
// last message quotes the path as it was given.
bool CHTTPManager::validatePath(stdfs::path& path, ErrorStructVector& errors) {
    const std::string given = path.string();
    std::string text = given;
    bool valid = true;
    if (!checkPathValidity(text, errors)) {
        zek::log::warn(ZEK_LOG_LOC, "Path not valid: {}", given);
        valid = false;
    }
    if (!sanitizePath(text, errors)) {
        zek::log::warn(ZEK_LOG_LOC, "Path not sanitizable: {}", given);
        valid = false;
    }
    path = text;
    std::error_code ec;
    // symlink_status() looks at the entry itself, so a link counts as existing even if its target
    // is gone.
    if (!stdfs::exists(stdfs::symlink_status(path, ec))) {
        errors.push_back({calder_errors::eBadRequest, cst::CANNOT_SATISFY, std::string(cst::PATH_NOT_EXISTS) + given});
        zek::log::debug(ZEK_LOG_LOC, "Path not exists: '{}'", path.string());
        valid = false;
    }
    return valid;
}

// A single file goes out as it is and everything else as an archive. A folder with three listed
// entries is zipped, and a folder with the one entry "a.ts" is not, unless that entry is itself a
// folder. A whole folder is zipped because resolveDownload() lists the folder as its own single
// entry.
bool CHTTPManager::shallUseZip(const stdfs::path& path, const std::list<stdfs::path>& list) {
    std::error_code ec;
    if (!stdfs::is_directory(path, ec)) {
        return false;
    }
    if (list.size() != 1) {
        return true;
    }
    return stdfs::is_directory(list.front(), ec);
}

// ---- The routes ----

zek::action_thread& CHTTPManager::worker() {
    // Created at the first use and kept for later ones. No lock guards the creation, so calls must
    // not overlap; LogDownloadRoute calls it from the route handler.
    if (!m_worker) {
        m_worker = std::make_unique<zek::action_thread>(0);
    }
    return *m_worker;
}

namespace {

// The real target of a download and the real paths its list names (a folder without a list, or
// with an empty one, is the whole folder); false once the refusal has been written.
bool resolveDownload(HttpSession& session, const stdfs::path& path, const std::string& body,
                     stdfs::path& real, std::list<stdfs::path>& files) {
    ErrorStructVector errors;
    files.clear();
    std::string compact;
    // The stripped copy serves only to recognise a body without entries, such as "[ ]". The
    // original is what gets parsed, since dropping blanks would change a name like "my file.ts".
    for (const char c : body) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    }
    if (!compact.empty() && compact != "[]") {
        files = CHTTPManager::getPathList(path, body, errors);
        // Errors decide here, because the list may hold entries even when one of the names was
        // refused.
        if (!errors.empty()) {
            write(session, errors);
            return false;
        }
    }
    // The medium is taken from the path as requested, while target is rewritten by sanitizePath().
    // Comparing the two shows whether the resolved target has left the medium it was asked for on.
    std::string target = path.string();
    const std::string medium = firstElement(path);
    if (!checkPathValidity(target, errors) || !sanitizePath(target, errors)) {
        zek::log::error(ZEK_LOG_LOC, "ERROR path not valid");
        write(session, errors);
        return false;
    }
    if (!isInsideMedium(medium, target)) {
        zek::log::error(ZEK_LOG_LOC, "Invalid file requested: {} leaves its medium", target);
        refuseDownload(session, calder_errors::eBadRequest, cst::INVALID_FILE_REQUESTED);
        return false;
    }
    real = withoutTrailingSeparator(target);
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(real, ec))) {
        refuseDownload(session, calder_errors::eBadRequest, cst::FILE_NOT_FOUND);
        return false;
    }
    // is_directory() follows links, so the link test is needed to keep a linked folder from being
    // listed as a whole folder.
    if (files.empty() && stdfs::is_directory(real, ec) && !stdfs::is_symlink(real, ec)) {
        files.push_back(real);
    }
    return true;
}

}  // namespace

// First of two steps: the POST names the target in its URL and the entries in its body, and gets
// back a URL with a fresh id. download() serves that URL later from the stored record.
void CHTTPManager::downloadRequest(const std::shared_ptr<HttpSession>& session) {
    std::string body;
    if (!admitted(*this, session, Permission(kGetPost, kGetPost, 0), body)) {
        return;
    }
    // Expired records go at every request, so that requests never used do not pile up.
    cleanTemporaryAPI();
    auto record = std::make_shared<TemporaryDownloadAPI>();
    record->path = decodePath(matchGroup(*session));
    record->body = body;
    // A bad target or list is refused now, not when the URL is used.
    stdfs::path real;
    std::list<stdfs::path> files;
    // The resolved paths are dropped again. The record keeps the request as it came, and
    // download() resolves it anew.
    if (!resolveDownload(*session, record->path, record->body, real, files)) {
        return;
    }
    zek::log::debug(ZEK_LOG_LOC, "Request download for {} files: {}", record->path.string(), record->body);
    if (!addTemporaryAPI(record)) {
        zek::log::error(ZEK_LOG_LOC, "Temporary API generate failed");
        refuseDownload(*session, calder_errors::eBadRequest, "Unable to generate temporary url");
        return;
    }
    // The body is a JSON string, hence the inner quotes: the id 4f gives "/download/4f" with its
    // quotes.
    session->write(CHTTPInterface::composeReply(calder_errors::eOk, {}, "\"/download/" + record->id + "\""));
}

void CHTTPManager::download(const std::shared_ptr<HttpSession>& session) {
    std::string body;
    if (!admitted(*this, session, downloadPermission(dispatcher), body)) {
        return;
    }
    try {
        // removeTemporaryAPI() does not look at the age, so expired records have to be gone before
        // the lookup.
        cleanTemporaryAPI();
        std::shared_ptr<TemporaryDownloadAPI> record;
        // The record leaves the registry before the target is checked. A download that fails
        // further down has therefore used up its URL, and the client needs a new POST.
        if (!removeTemporaryAPI(decodePath(matchGroup(*session)), record)) {
            refuseDownload(*session, calder_errors::eBadRequest, cst::INVALID_URL_REQUESTED);
            return;
        }
        // Checked again: the medium may have changed since the POST.
        stdfs::path real;
        std::list<stdfs::path> files;
        if (!resolveDownload(*session, record->path, record->body, real, files)) {
            return;
        }
        zek::log::debug(ZEK_LOG_LOC, "list size: {}", files.size());
        auto response = std::make_shared<HttpResponse>(session);
        // The size of an archive is not known when the head is sent, so it goes out chunked,
        // whereas the single file below announces its length.
        if (shallUseZip(real, files)) {
            response->append(CHTTPInterface::composeReply(
                calder_errors::eOk,
                {{"Transfer-Encoding", "chunked"}, {"Content-Disposition", attachment("download.zip")}}, {}));
            auto archive = std::make_shared<ArchiveServer>(real, files, response, true, std::string());
            archive->state_machine();
            zek::log::debug(ZEK_LOG_LOC, "Download full path: {}", real.string());
            return;
        }
        stdfs::path file = real;
        std::error_code ec;
        // What remains is a file named directly, or a folder with one entry that is not a folder.
        // If that entry is a regular file it takes the folder's place.
        if (stdfs::is_directory(real, ec) && !files.empty() && stdfs::is_regular_file(files.front(), ec)) {
            file = files.front();
        }
        // is_regular_file() follows links, so a link to a regular file could have been chosen just
        // above. This test looks at the entry itself and refuses it.
        if (stdfs::is_symlink(file, ec)) {
            zek::log::error(ZEK_LOG_LOC, "Invalid file requested");
            refuseDownload(*session, calder_errors::eBadRequest, cst::INVALID_FILE_REQUESTED);
            return;
        }
        zek::log::debug(ZEK_LOG_LOC, "Download full path: {}", file.string());
        // Never through a link, and never a FIFO or device that would hold the thread.
        const int fd = platform::openRegularFile(file.string(), O_NOFOLLOW);
        struct stat st {};
        // Size and type are those of the opened descriptor, so a file renamed or replaced after
        // the open cannot make the announced length belong to another file. If only fstat()
        // failed, the descriptor is still open and has to be closed here.
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) {
                ::close(fd);
            } else if (errno != ENOENT) {
                zek::log::warn(ZEK_LOG_LOC, "Download refused: {} {}", file.string(),
                               platform::openRefusal(errno));
            }
            zek::log::error(ZEK_LOG_LOC, "File not found");
            refuseDownload(*session, calder_errors::eBadRequest, cst::FILE_NOT_FOUND);
            return;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The descriptor passes to InputFile, and from here on this function does not close it.
        auto input = std::make_shared<InputFile>(fd, size);
        response->append(CHTTPInterface::composeReply(calder_errors::eOk,
                                                      {{"Content-Type", "application/octet-stream"},
                                                       {"Content-Length", std::to_string(size)},
                                                       {"Content-Disposition", attachment(file.filename().string())}},
                                                      {}));
        std::make_shared<FileServer>(false)->read_and_send(response, input);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {}", e.what());
        refuseDownload(*session, calder_errors::eBadRequest, cst::UNHANDLED_COMMAND);
    }
}

void LogDownloadRoute::operator()(const std::shared_ptr<HttpSession>& session) const {
    std::string body;
    if (!admitted(*manager, session, downloadPermission(manager->getDispatcher()), body)) {
        return;
    }
    // A route without a passphrase function gets an empty phrase, as the calderlog route does. A
    // function that returns nullopt means that a phrase is required but not set, and the download
    // is refused rather than sent with an empty one.
    const std::optional<std::string> secret = passphrase ? passphrase() : std::optional<std::string>("");
    if (!secret) {
        zek::log::error(ZEK_LOG_LOC, "{}", kNoPassphrase);
        refuseDownload(*session, calder_errors::eBadRequest, kNoPassphrase);
        return;
    }
    if (!prepare) {
        send(session, *secret);
        return;
    }
    // The receiver and df are asked on the worker; the archive starts on the server's thread
    // when they are done, and the thread serves others meanwhile.
    const LogDownloadRoute route = *this;
    // The lambdas hold copies of the route, the session and the phrase, because both run after
    // this call has returned. The second post brings the work back to the session's executor, so
    // the response is written there and not on the worker.
    manager->worker().post([route, session, phrase = *secret] {
        route.prepare(route.folder.string());
        boost::asio::post(session->executor(), [route, session, phrase] { route.send(session, phrase); });
    });
}

void LogDownloadRoute::send(const std::shared_ptr<HttpSession>& session, const std::string& phrase) const {
    try {
        zek::log::debug(ZEK_LOG_LOC, "Searching for '{}' in '{}'", pattern, folder.string());
        // The pattern can come from the configuration, and a malformed one throws here. Pattern
        // and file search come before the head is written, so their failure can still be answered
        // with an error reply.
        const boost::regex expression(pattern, boost::regex::ECMAScript);
        const auto files = zek::getMatchedFiles(folder, expression, recursive);
        const std::string name = archiveName();
        auto response = std::make_shared<HttpResponse>(session);
        response->append(CHTTPInterface::composeReply(
            calder_errors::eOk, {{"Transfer-Encoding", "chunked"}, {"Content-Disposition", attachment(name)}}, {}));
        std::make_shared<ArchiveServer>(folder, files, response, true, phrase)->state_machine();
        zek::log::debug(ZEK_LOG_LOC, "Download {}", name);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {}", e.what());
        refuseDownload(*session, calder_errors::eBadRequest, cst::UNHANDLED_COMMAND);
    }
}

// Puts a fresh report into the log folder just before the archive is made, so that the file search
// in send() finds it. Failures are logged and not passed on: the download goes ahead even if the
// report could not be written.
void buildSystemInfoLog(const std::string& folder) {
    if (folder.empty()) {
        return;
    }
    const std::string file = folder + "/" + kReceiverInfo;
    try {
        Configurator& settings = Configurator::instance();
        std::string host;
        std::string port;
        std::string password;
        settings.get_string(cst::TOLK_IP_CONF_KEY, host, "127.0.0.1");
        settings.get_string(cst::TOLK_PORT_CONF_KEY, port, "8002");
        settings.get_string(cst::TOLK_PASSWD_CONF_KEY, password, "");
        using std::chrono::milliseconds;
        const auto receiver = zek::rweb::tolkSession(host, port, password, {"%start /%;%rcvinfo%print,/:on;%end /%\r\n"},
                                                     milliseconds(1000), milliseconds(10000));
        zek::log::debug(ZEK_LOG_LOC, "ret code: {}", receiver ? 0 : 1);
        const auto usage = platform::commandRunner().captureProgram({"df", "-h"});
        zek::log::debug(ZEK_LOG_LOC, "ret code: {}", usage.status);
        // The two parts are independent: when the receiver gives no answer, the file holds the df
        // output alone.
        if (!zek::writeWholeFile(file, receiver.value_or(std::string()) + usage.output)) {
            zek::log::error(ZEK_LOG_LOC, "Unable to write {}", file);
        }
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {}", e.what());
    }
}

void CHTTPManager::configureDownloads() {
    // Both methods share one pattern, but the captured part differs: for POST it is the path to
    // download, for GET the id that the POST returned.
    addRoute("^/download/(.*)$", "POST", [this](const std::shared_ptr<HttpSession>& s) { downloadRequest(s); });
    addRoute("^/download/(.*)$", "GET", [this](const std::shared_ptr<HttpSession>& s) { download(s); });

    Configurator& settings = Configurator::instance();
    std::string logFile;
    settings.get_string(cst::TOLK_LOG_FILE_CONF_KEY, logFile, "");
    std::error_code ec;
    // canonical() needs an existing folder and reports a missing one through ec, which disables
    // the route below instead of throwing. A log file "/var/log/x/app.log" gives the folder
    // "/var/log/x".
    const stdfs::path logFolder = logFile.empty() ? stdfs::path() : stdfs::canonical(stdfs::path(logFile).parent_path(), ec);
    if (logFile.empty() || ec) {
        zek::log::error(ZEK_LOG_LOC, "Log folder of '{}' not found: {}. /calderlog API disabled", logFile,
                        ec ? ec.message() : "no log file configured");
    } else {
        // prepare and passphrase stay unset, so this archive is sent straight from the handler
        // with an empty phrase. The pattern takes "calder.log" and "calder-2.log", but not
        // "calder.log.1".
        LogDownloadRoute calder;
        calder.manager = this;
        calder.folder = logFolder;
        calder.pattern = "^calder.*\\.log$";
        calder.archiveName = [] { return std::string("activity-log.zip"); };
        calder.recursive = false;
        addRoute("/download/calderlog", "GET", calder);
    }

    std::string systemDir;
    // A missing key is a normal setup and is logged at debug level, while a configured folder that
    // does not exist gets a warning. Both cases leave the function, so a route that does not
    // depend on the system log has to be added above this point.
    if (!settings.get_string(cst::SYSTEM_LOG_DIR_CONF_KEY, systemDir, "")) {
        zek::log::debug(ZEK_LOG_LOC, "No configuration {} found. /systemlog API disabled", cst::SYSTEM_LOG_DIR_CONF_KEY);
        return;
    }
    if (systemDir.empty() || !stdfs::exists(systemDir, ec)) {
        zek::log::warn(ZEK_LOG_LOC, "System log dir '{}' not exists? /systemlog API disabled", systemDir);
        return;
    }
    std::string regex;
    settings.get_string(cst::SYSTEM_LOG_REGEX_CONF_KEY, regex, kDefaultSystemLogRegex);
    LogDownloadRoute system;
    system.manager = this;
    system.folder = withoutTrailingSeparator(systemDir);
    // The report of buildSystemInfoLog() is added as an alternative, so it gets into the archive
    // whatever the configured expression says. "|" binds weakest, so the anchors of the default
    // expression apply to its own part only.
    system.pattern = regex + "|" + kReceiverInfo;
    system.archiveName = [] { return "stellanquor-" + Configurator::instance().get_sn() + "-log.zip"; };
    system.prepare = buildSystemInfoLog;
    // The archive's readers open it with this unit's own passphrase; none is built in.
    system.passphrase = []() -> std::optional<std::string> {
        std::string phrase = Configurator::instance().systemLogPassphrase();
        // The phrase is asked for at each request, not when the route is added. An empty one
        // becomes nullopt, which makes the route refuse the download.
        if (phrase.empty()) {
            return std::nullopt;
        }
        return phrase;
    };
    system.recursive = true;
    addRoute("/download/systemlog", "GET", system);
}
