#include "UploadRoutes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include <cjson/cJSON.h>
#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>

#include "CHTTPInterface.h"
#include "CertificatePair.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "HttpSession.h"
#include "IReceiveInterface.h"
#include "JSONRequest.h"
#include "ModemUtils.h"
#include "StretchLog.h"
#include "UploadHead.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "sys/fs.h"

namespace stdfs = std::filesystem;
namespace cst = zek::calder::constants;
namespace req = http_manager_consts;

namespace {

constexpr std::uint64_t kDefaultLimit = 2147483648ULL;
// The counts of an upload are 32-bit on the receiver.
constexpr std::uint64_t kLargestBody = 4294967295ULL;
constexpr const char* kFirmwareUploadBusy = "Another firmware upload is in progress";

template <class T>
bool parseNumber(const std::string& text, T& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, out);
    return first != last && ec == std::errc() && end == last;
}

void addError(ErrorStructVector& errors, calder_errors::EErrorType code, const std::string& details) {
    errors.push_back({code, cst::CANNOT_SATISFY, details});
}

std::string invalid(const std::string& what) {
    return std::string(cst::INVALID_PARAMETERS) + what;
}

// The answer of an upload. With body bytes left unread the connection cannot carry another
// request: the answer says so, and the server closes the connection once it is let go.
void answer(const std::shared_ptr<HttpSession>& session, const ErrorStructVector& errors, bool bodyLeft) {
    if (!bodyLeft) {
        write(*session, errors);
        return;
    }
    const HeaderMap headers{{"Connection", "close"}};
    session->write(CHTTPInterface::composeErrorReply(errors, headers));
}

void answer(const std::shared_ptr<HttpSession>& session, calder_errors::EErrorType code,
            const std::string& message, const std::string& details, bool bodyLeft) {
    ErrorStructVector errors;
    errors.push_back({code, message, details});
    answer(session, errors, bodyLeft);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The folder, made with mode 0700 (its parents as usual) when missing; an existing one must be a
// real folder, not a link to one.
bool privateFolder(const stdfs::path& folder, std::string& why) {
    const platform::MadeFolder made = platform::makeFolder(folder.string(), 0700);
    if (!made.ok) {
        why = made.line;
        return false;
    }
    if (!made.line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", made.line);
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "not a folder";
        return false;
    }
    return true;
}

// One firmware package upload at a time: parallel ones would each hold a package-sized
// unfinished file in the update folder (a RAM disk on the board).
std::atomic<bool>& firmwareUploadBusy() {
    static std::atomic<bool> busy{false};
    return busy;
}

// The bytes that uploads in progress have still to write, by file system.
struct HeldRoom {
    std::mutex lock;
    std::map<std::uint64_t, std::uint64_t> bytes;
};
HeldRoom& heldRoom() {
    static HeldRoom held;
    return held;
}

// update.free, read whole: a requirement above 32 bits must not fall back to none at all.
std::uint64_t roomToKeep() {
    std::string text;
    std::uint64_t keep = 0;
    if (Configurator::instance().get_string(cst::UPDATE_SIZE_THRESHOLD_CONF_KEY, text, "") &&
        !parseNumber(text, keep)) {
        keep = 0;
    }
    return keep;
}

// upload.reserve_mb: the room a user's file or certificate leaves on its disk, so that the
// receiver's settings can still be saved and its loggers go on; 16 MB without the setting.
std::uint64_t uploadReserve() {
    constexpr std::uint64_t kDefaultMb = 16;
    std::string text;
    std::uint64_t mb = kDefaultMb;
    if (Configurator::instance().get_string(cst::UPLOAD_RESERVE_CONF_KEY, text, "") && !parseNumber(text, mb)) {
        mb = kDefaultMb;
    }
    return mb > (~std::uint64_t{0} >> 20) ? ~std::uint64_t{0} : mb << 20;
}

// Room for size bytes in folder beyond what it must keep, taken in room when given.
bool haveRoom(const stdfs::path& folder, std::uint64_t size, ErrorStructVector& errors,
              UploadRoutes::Reservation* room, std::uint64_t keep) {
    UploadRoutes::Reservation probe;
    if (!(room != nullptr ? room : &probe)->take(folder, keep, size)) {
        zek::log::warn(ZEK_LOG_LOC, "Not enough space in {}: {} bytes wanted beyond {}", folder.string(),
                       size, keep);
        addError(errors, calder_errors::eBadRequest, cst::NOT_ENOUGH_SPACE);
        return false;
    }
    return true;
}

}  // namespace

UploadRoutes::Reservation::~Reservation() {
    written(m_bytes);
}

bool UploadRoutes::Reservation::take(const stdfs::path& folder, std::uint64_t keep, std::uint64_t size) {
    written(m_bytes);
    struct statvfs fs {};
    struct stat st {};
    if (::statvfs(folder.c_str(), &fs) != 0 || ::stat(folder.c_str(), &st) != 0) {
        return false;
    }
    // The free bytes of the file system, not those left to unprivileged users.
    const std::uint64_t free =
        static_cast<std::uint64_t>(fs.f_bfree) * static_cast<std::uint64_t>(fs.f_frsize);
    auto& held = heldRoom();
    std::lock_guard<std::mutex> guard(held.lock);
    std::uint64_t& taken = held.bytes[static_cast<std::uint64_t>(st.st_dev)];
    if (free < keep || free - keep < taken || free - keep - taken < size) {
        return false;
    }
    taken += size;
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_bytes = size;
    return true;
}

void UploadRoutes::Reservation::written(std::uint64_t bytes) {
    bytes = std::min(bytes, m_bytes);
    if (bytes == 0) {
        return;
    }
    auto& held = heldRoom();
    std::lock_guard<std::mutex> guard(held.lock);
    const auto it = held.bytes.find(m_device);
    if (it != held.bytes.end()) {
        it->second -= std::min(it->second, bytes);
        if (it->second == 0)
            held.bytes.erase(it);
    }
    m_bytes -= bytes;
}

// One upload in flight: each pending read's completion holds it, so it lives as long as the
// chain. A firmware, certificate or radio channel file that is not completed is removed with it.
struct UploadRoutes::Upload {
    ~Upload() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (!completed && removeOnFailure && !temporary.empty()) {
            ::unlink(temporary.c_str());
            zek::log::warn(ZEK_LOG_LOC, "Upload not completed, removed {}", temporary);
        }
        if (holdsFirmwareSlot) {
            firmwareUploadBusy().store(false);
        }
    }
    std::shared_ptr<HttpSession> session;
    Dispatcher* dispatcher = nullptr;
    Decode decode;
    http_manager_consts::ERequest kind = req::FIRMWARE;
    std::uint64_t remaining = 0;  // body bytes not yet taken from the buffer or the connection
    std::uint64_t data = 0;       // file bytes still to write
    int fd = -1;
    std::string temporary;  // the file written
    std::string final;      // where it ends
    UploadRoutes::Reservation room;  // of a package or certificate, until written
    bool removeOnFailure = false;
    bool completed = false;
    bool holdsFirmwareSlot = false;
    // The delimiter that would start another part ("\r\n--" and the boundary), the last bytes of
    // file data already looked at (a delimiter may straddle two reads), and the body's bytes after
    // the file data, which must be the closing delimiter.
    std::string delimiter;
    std::string carry;
    std::string tail;

    // Body bytes of this request in the buffer.
    std::uint64_t buffered() const { return std::min<std::uint64_t>(session->buffer().size(), remaining); }
};

namespace {

using UploadPtr = std::shared_ptr<UploadRoutes::Upload>;

}  // namespace

UploadRoutes::UploadRoutes(Dispatcher* dispatcher, Authenticate authenticate, Decode decode)
    : m_dispatcher(dispatcher), m_authenticate(std::move(authenticate)), m_decode(std::move(decode)) {}

std::uint64_t UploadRoutes::uploadLimit() {
    std::string text;
    std::uint64_t limit = kDefaultLimit;
    if (Configurator::instance().get_string(cst::UPLOAD_LIMIT_LOCATION, text, "") &&
        !parseNumber(text, limit)) {
        limit = kDefaultLimit;
    }
    return std::min(limit, kLargestBody);
}

bool UploadRoutes::consumeServerHeader(const std::shared_ptr<HttpSession>& session,
                                       std::uint64_t& remaining) {
    const auto& matches = session->matches();
    zek::log::debug(ZEK_LOG_LOC, "Path: {} l_path: {}", std::string(session->request().target()),
                    matches.size() > 1 ? matches[1] : std::string());
    const auto& request = session->request();
    if (request.find(boost::beast::http::field::content_type) == request.end()) {
        zek::log::warn(ZEK_LOG_LOC, "Content-Type not found");
        answer(session, calder_errors::eBadRequest, cst::CANNOT_SATISFY, invalid(": Missing Content-Type"),
               true);
        return false;
    }
    zek::log::trace(ZEK_LOG_LOC, "Content-Type: {}", session->header("Content-Type"));
    if (request.find(boost::beast::http::field::content_length) == request.end()) {
        zek::log::warn(ZEK_LOG_LOC, "Content-Length not found");
        answer(session, calder_errors::eBadRequest, cst::CANNOT_SATISFY, invalid(": Missing Content-Length"),
               true);
        return false;
    }
    std::uint64_t length = 0;
    std::string error;
    if (!upload::parseContentLength(session->header("Content-Length"), length, error)) {
        zek::log::warn(ZEK_LOG_LOC, "Caught error: {}", error);
        answer(session, calder_errors::eBadRequest, cst::CANNOT_SATISFY, error, true);
        return false;
    }
    if (length > uploadLimit()) {
        zek::log::warn(ZEK_LOG_LOC, "File too big: {}", length);
        answer(session, calder_errors::eBadRequest, cst::CANNOT_SATISFY, cst::FILE_SIZE_EXCEEDS, true);
        return false;
    }
    remaining = length;
    return true;
}

namespace {

void finish(const UploadPtr& u);
void onData(const UploadPtr& u);

// Reads the next piece of the body into the buffer (none when the buffer holds the rest), then
// runs next. A failed read ends the upload without an answer.
void readMore(const UploadPtr& u, void (*next)(const UploadPtr&)) {
    auto& session = *u->session;
    const std::uint64_t wanted =
        std::min<std::uint64_t>(u->remaining - u->buffered(), UploadRoutes::kReadSize);
    if (wanted == 0) {
        boost::asio::post(session.executor(), [u, next] { next(u); });
        return;
    }
    session.stream().expires_after(session.contentTimeout);
    boost::asio::async_read(session.stream(), session.buffer().prepare(wanted),
                            [u, next](const boost::system::error_code& ec, std::size_t got) {
                                u->session->buffer().commit(got);
                                u->session->stream().expires_never();
                                if (ec) {
                                    zek::log::warn(ZEK_LOG_LOC, "Upload read failed: {}", ec.message());
                                    return;
                                }
                                next(u);
                            });
}

// Answers a refusal. The body bytes already read are dropped, so that what follows on the
// connection is the next request; with more still to come the connection is closed.
void refuse(const UploadPtr& u, const ErrorStructVector& errors) {
    const std::uint64_t buffered = u->buffered();
    u->session->buffer().consume(buffered);
    u->remaining -= buffered;
    answer(u->session, errors, u->remaining > 0);
}

void refuse(const UploadPtr& u, calder_errors::EErrorType code, const std::string& details) {
    ErrorStructVector errors;
    addError(errors, code, details);
    refuse(u, errors);
}

bool buildTarget(const UploadPtr& u, const std::string& fileName, ErrorStructVector& errors) {
    const auto& matches = u->session->matches();
    const std::string folder = matches.size() > 1 && u->decode ? u->decode(matches[1]) : std::string();
    stdfs::path path;
    switch (u->kind) {
        case req::FIRMWARE:
        case req::SSL: {
            if (u->kind == req::FIRMWARE) {
                bool idle = false;
                if (!firmwareUploadBusy().compare_exchange_strong(idle, true)) {
                    zek::log::warn(ZEK_LOG_LOC, "Firmware upload refused: another one is in progress");
                    addError(errors, calder_errors::eConflict, kFirmwareUploadBusy);
                    return false;
                }
                u->holdsFirmwareSlot = true;
            }
            const bool made =
                u->kind == req::FIRMWARE
                    ? UploadRoutes::firmwareOperation(path, fileName, errors, u->remaining, &u->room)
                    : UploadRoutes::sslOperation(path, fileName, errors, u->remaining, &u->room);
            if (!made)
                return false;
            const std::string unique = zek::fs::uniq_file_name("%%%%-%%%%-%%%%-%%%%");
            if (unique.empty()) {
                addError(errors, calder_errors::eBadRequest, invalid(": Open file error"));
                return false;
            }
            u->final = path.string();
            u->temporary = u->final + "." + unique + ".unfinished";
            u->removeOnFailure = true;
            return true;
        }
        case req::FILE: {
            path = folder;
            if (!UploadRoutes::fileOperation(path, fileName, errors))
                return false;
            // A folder that is not there is refused when the file is opened.
            std::error_code ec;
            if (stdfs::is_directory(path.parent_path(), ec) &&
                !haveRoom(path.parent_path(), u->remaining, errors, &u->room, uploadReserve()))
                return false;
            u->temporary = path.string();
            u->final = (path.parent_path() / fileName).string();
            // The temporary name is fresh and ours: a broken upload leaves nothing behind.
            u->removeOnFailure = true;
            return true;
        }
        case req::MCF:
            if (!UploadRoutes::buildMcfFileSystemPath(fileName, path, errors))
                return false;
            u->temporary = u->final = path.string();
            u->removeOnFailure = true;
            return true;
    }
    return false;
}

void onPartHead(const UploadPtr& u) {
    auto& buffer = u->session->buffer();
    const std::string_view body(static_cast<const char*>(buffer.data().data()), u->buffered());
    const upload::PartHead head = upload::parsePartHead(body);
    zek::log::trace(ZEK_LOG_LOC, "RS: {}", u->remaining - head.boundaryLine);

    // The file's size follows from Content-Length: a body too short for its own head and closing
    // part is refused before anything is written.
    const char* const differ = ": Content-length and file length differ";
    if (!head.complete && u->buffered() == u->remaining) {
        zek::log::error(ZEK_LOG_LOC, "Content-Length ends inside the part's head");
        refuse(u, calder_errors::eBadRequest, invalid(differ));
        return;
    }
    const auto disposition = head.headers.find("Content-Disposition");
    if (disposition == head.headers.end()) {
        zek::log::warn(ZEK_LOG_LOC, "Content-Disposition not found");
        refuse(u, calder_errors::eBadRequest, invalid(": Missing Content-Disposition"));
        return;
    }
    std::string attribute;
    std::string fileName;
    if (upload::headerAttribute(disposition->second, "filename", attribute)) {
        // A line end or other control character (sent as %0A, say) would be cut from the stored
        // name or end a log line: such a name is refused, not shortened.
        if (std::any_of(attribute.begin(), attribute.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
            zek::log::warn(ZEK_LOG_LOC, "Control character in the filename on Content-Disposition");
            refuse(u, calder_errors::eBadRequest, invalid(": Control character in filename"));
            return;
        }
        fileName = upload::storedFileName(attribute);
    }
    if (fileName.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "filename on Content-Disposition not found");
        refuse(u, calder_errors::eBadRequest, invalid(": Missing filename on Content-Disposition"));
        return;
    }
    zek::log::trace(ZEK_LOG_LOC, "Filename: {}", fileName);
    const std::uint64_t framing = head.boundaryLine + head.headBytes + head.boundaryLine + 4;
    if (!head.complete || u->remaining < framing) {
        zek::log::error(ZEK_LOG_LOC, "Content-Length shorter than the part's head and closing part");
        refuse(u, calder_errors::eBadRequest, invalid(differ));
        return;
    }
    ErrorStructVector errors;
    if (!buildTarget(u, fileName, errors)) {
        refuse(u, errors);
        return;
    }
    zek::log::info(ZEK_LOG_LOC, "Upload full path {}", u->final);

    std::string_view boundary = body.substr(0, head.boundaryLine);
    while (!boundary.empty() && (boundary.back() == '\n' || boundary.back() == '\r')) {
        boundary.remove_suffix(1);
    }
    u->delimiter = "\r\n" + std::string(boundary);

    const auto type = head.headers.find("Content-Type");
    u->remaining -= head.boundaryLine + head.headBytes;
    u->data = u->remaining - head.boundaryLine - 4;
    buffer.consume(head.boundaryLine + head.headBytes);
    zek::log::trace(ZEK_LOG_LOC, "Type: {}, HS: {}, RS: {}, CS: {}, DS: {}",
                    type == head.headers.end() ? std::string() : type->second, head.headBytes, u->remaining,
                    buffer.size(), u->data);

    // The names are fresh: an existing file or a planted link at them is never written through.
    // A medium's file is for everyone to read, as a file copied there is; the others are ours.
    const mode_t mode = u->kind == req::FILE ? 0644 : 0600;
    u->fd = platform::openFreshFile(u->temporary, mode);
    if (u->fd < 0) {
        zek::log::warn(ZEK_LOG_LOC, "fail error: {} ({})", u->temporary, std::strerror(errno));
        u->removeOnFailure = false;  // not ours
        refuse(u, calder_errors::eBadRequest, invalid(": Open file error"));
        return;
    }
    onData(u);
}

// Whether the file bytes hold the start of another part, looked for across reads. A route takes
// one file a body: a body of many parts would otherwise be stored whole as that one file.
bool startsAnotherPart(const UploadPtr& u, std::string_view bytes) {
    const std::string& d = u->delimiter;
    if (d.size() <= 2 || bytes.empty()) {
        return false;
    }
    // The seam: what was kept from the last read with the first bytes of this one.
    std::string seam = u->carry;
    seam.append(bytes.substr(0, std::min(bytes.size(), d.size() - 1)));
    if (seam.find(d) != std::string::npos || bytes.find(d) != std::string_view::npos) {
        return true;
    }
    const std::size_t keep = d.size() - 1;
    if (bytes.size() >= keep) {
        u->carry.assign(bytes.substr(bytes.size() - keep));
    } else {
        u->carry = seam.substr(seam.size() > keep ? seam.size() - keep : 0);
    }
    return false;
}

// Takes the file bytes out of the buffer into the file, and the closing part after them.
void onData(const UploadPtr& u) {
    auto& buffer = u->session->buffer();
    const std::uint64_t buffered = u->buffered();
    const std::uint64_t written = std::min(buffered, u->data);
    const char* const bytes = static_cast<const char*>(buffer.data().data());
    if (startsAnotherPart(u, std::string_view(bytes, static_cast<std::size_t>(written)))) {
        zek::log::warn(ZEK_LOG_LOC, "Upload body holds more than one part: refused");
        refuse(u, calder_errors::eBadRequest, invalid(": More than one part"));
        return;
    }
    u->tail.append(bytes + written, static_cast<std::size_t>(buffered - written));
    if (u->tail.size() > u->delimiter.size() + 4) {
        zek::log::error(ZEK_LOG_LOC, "Upload body does not end with its closing delimiter");
        refuse(u, calder_errors::eBadRequest, invalid(": Content-length and file length differ"));
        return;
    }
    if (written > 0 && !writeAll(u->fd, static_cast<const char*>(buffer.data().data()), written)) {
        zek::log::error(ZEK_LOG_LOC, "Write error on {}: {}", u->temporary, std::strerror(errno));
        refuse(u, calder_errors::eInternalError, "Write file error");
        return;
    }
    u->room.written(written);
    buffer.consume(buffered);
    u->remaining -= buffered;
    u->data -= written;
    zek::log::trace(ZEK_LOG_LOC, "RS: {}, DS: {}, WS: {}", u->remaining, u->data, written);
    if (u->remaining == 0) {
        if (u->data != 0) {
            zek::log::error(ZEK_LOG_LOC, "Content-Length completed but file not");
            refuse(u, calder_errors::eBadRequest, invalid(": Content-length and file length differ"));
            return;
        }
        if (u->tail.compare(0, u->delimiter.size() + 2, u->delimiter + "--") != 0) {
            zek::log::error(ZEK_LOG_LOC, "Upload body does not end with its closing delimiter");
            refuse(u, calder_errors::eBadRequest, invalid(": Content-length and file length differ"));
            return;
        }
        finish(u);
        return;
    }
    readMore(u, onData);
}

void applyMcf(const UploadPtr& u) {
    const auto session = u->session;
    const std::string path = u->final;
    auto client = std::make_shared<CCallbackInterface>(
        UserInfo("admin", ""),
        [session, path](const std::string& first, const std::string& second, const std::string&) {
            ErrorStructVector success;
            success.push_back({calder_errors::eOk, cst::SUCCESS, ""});
            if (first == success.getErrorList()) {
                write(*session, success);
                return true;
            }
            // Not applied: the file is of no further use.
            std::error_code ec;
            stdfs::remove(path, ec);
            write(*session, calder_errors::eBadRequest, first, second);
            return false;
        });
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "path", path.c_str());
    auto request = std::make_shared<JSONRequest>("/api/v2/config/modem/applyMcf", "POST",
                                                 zek::cJSON_CopyAndFree(cJSON_PrintUnformatted(body)));
    cJSON_Delete(body);
    u->dispatcher->newJsonRequest(request, client, false);
}

// Only the newest uploaded package is kept: the one stored before it goes (nothing else of the
// folder, which may be a shared one such as /tmp).
void keepOnlyPackage(const std::string& stored) {
    static std::mutex lock;
    static std::string last;
    std::lock_guard<std::mutex> guard(lock);
    if (!last.empty() && last != stored) {
        std::error_code ec;
        if (stdfs::remove(last, ec)) {
            zek::log::info(ZEK_LOG_LOC, "Earlier package removed: {}", stdfs::path(last).filename().string());
        }
    }
    last = stored;
}

void finish(const UploadPtr& u) {
    const bool synced = ::fsync(u->fd) == 0;
    const bool closed = ::close(u->fd) == 0;
    u->fd = -1;
    if (!synced || !closed) {
        zek::log::error(ZEK_LOG_LOC, "Write error on {}: {}", u->temporary, std::strerror(errno));
        refuse(u, calder_errors::eInternalError, "Write file error");
        return;
    }
    if (u->kind == req::MCF) {
        std::error_code ec;
        if (!stdfs::exists(u->final, ec)) {
            refuse(u, calder_errors::eInternalError,
                   std::string(cst::INVALID_FILE_REQUESTED) + ": Invalid CRC of MCF file");
            return;
        }
        if (u->dispatcher == nullptr) {
            refuse(u, calder_errors::eInternalError, cst::INVALID_FILE_REQUESTED);
            return;
        }
        // More channels than any fitted radio takes would only hold the radio's worker.
        std::size_t channels = 0;
        getLoadMcfCmds(u->final, zek::getModemModel(), &channels);
        if (const std::size_t bound = maxRadioChannels(); channels > bound) {
            stdfs::remove(u->final, ec);
            zek::log::warn(ZEK_LOG_LOC, "Radio channel file refused: {} channels, at most {}", channels,
                           bound);
            refuse(u, calder_errors::ePayloadTooLarge,
                   fmt::format("Too many radio channels: {} in the file, at most {}", channels, bound));
            return;
        }
        // The file is the apply request's now: it removes it.
        u->completed = true;
        applyMcf(u);
        return;
    }
    if (u->temporary != u->final) {
        std::error_code ec;
        stdfs::rename(u->temporary, u->final, ec);
        if (ec) {
            zek::log::error(ZEK_LOG_LOC, "Unable to rename {} to {}: {}", u->temporary, u->final,
                            ec.message());
            ::unlink(u->temporary.c_str());
            refuse(u, calder_errors::eInternalError, cst::INVALID_FILE_REQUESTED);
            return;
        }
        // The new name is on the disk only with its folder: a power cut before would bring back
        // the temporary, which the next start removes.
        if (!zek::syncFolderOf(u->final)) {
            zek::log::error(ZEK_LOG_LOC, "Unable to sync the folder of {}: {}", u->final,
                            std::strerror(errno));
            refuse(u, calder_errors::eInternalError, "Write file error");
            return;
        }
    }
    u->completed = true;
    if (u->kind == req::FIRMWARE) {
        keepOnlyPackage(u->final);
    }
    write(*u->session, calder_errors::eOk, cst::SUCCESS, "");
    zek::log::debug(ZEK_LOG_LOC, "Upload stored: {}", u->final);
}

}  // namespace

void UploadRoutes::upload(const std::shared_ptr<HttpSession>& session, http_manager_consts::ERequest kind) {
    if (!m_authenticate || !m_authenticate(session, permission())) {
        // Any client can ask without a session.
        if (kind == req::MCF)
            CALDER_STRETCH_LOG(error_l, "Failed authentication at start upload MCF file");
        return;
    }
    std::uint64_t remaining = 0;
    if (!consumeServerHeader(session, remaining)) {
        if (kind == req::MCF)
            zek::log::error(ZEK_LOG_LOC, "Failed check header of request at start upload MCF file");
        return;
    }
    if (kind != req::MCF)
        zek::log::trace(ZEK_LOG_LOC, "RS: {}", remaining);
    if (kind == req::MCF && remaining > kMaxMcfBytes) {
        zek::log::warn(ZEK_LOG_LOC, "Radio channel file refused: {} bytes, at most {}", remaining,
                       kMaxMcfBytes);
        answer(session, calder_errors::ePayloadTooLarge, cst::CANNOT_SATISFY,
               fmt::format("Radio channel file too large: at most {} bytes", kMaxMcfBytes), true);
        return;
    }
    auto u = std::make_shared<Upload>();
    u->session = session;
    u->dispatcher = m_dispatcher;
    u->decode = m_decode;
    u->kind = kind;
    u->remaining = remaining;
    readMore(u, onPartHead);
}

bool UploadRoutes::firmwareOperation(stdfs::path& path, const std::string& fileName,
                                     ErrorStructVector& errors, std::uint64_t size, Reservation* room) {
    const stdfs::path folder = getUpdateFolderPath();
    // The package itself must fit beside the room the folder must keep.
    if (!haveRoom(folder, size, errors, room, roomToKeep())) {
        return false;
    }
    const stdfs::path target = folder / fileName;
    if (isProtectedPath(target.string())) {
        zek::log::warn(ZEK_LOG_LOC, "Path not valid: {}", target.string());
        addError(errors, calder_errors::eBadRequest, invalid(": invalid path"));
        return false;
    }
    path = target;
    return true;
}

bool UploadRoutes::sslOperation(stdfs::path& path, const std::string& fileName, ErrorStructVector& errors,
                                std::uint64_t size, Reservation* room) {
    stdfs::path folder;
    if (!getSSLCertificateFolder(folder) || folder.empty()) {
        addError(errors, calder_errors::eBadRequest, cst::EMPTY_LOGMEDIA);
        return false;
    }
    // The installed pair is replaced only by the certificate API, which checks that it matches;
    // its folders, links and temporaries are no upload's either.
    if (certificate_pair::reservedName(fileName)) {
        zek::log::warn(ZEK_LOG_LOC, "Refused upload over the installed pair: {}", fileName);
        addError(errors, calder_errors::eBadRequest, invalid(": invalid path"));
        return false;
    }
    std::error_code ec;
    if (!stdfs::is_directory(folder, ec)) {
        std::string why;
        if (!privateFolder(folder, why)) {
            zek::log::error(ZEK_LOG_LOC, "[Ex] {} path='{}'", why, folder.string());
            addError(errors, calder_errors::eBadRequest, cst::SSL_DIR_FAILED);
            return false;
        }
        zek::log::debug(ZEK_LOG_LOC, "Directory created: {}", folder.string());
    }
    const stdfs::path target = folder / fileName;
    if (isProtectedPath(target.string())) {
        addError(errors, calder_errors::eBadRequest, invalid(": invalid path"));
        return false;
    }
    // As for packages: the certificate folder's file system keeps update.free, and as for files
    // the reserve of the receiver's own disk.
    if (!haveRoom(folder, size, errors, room, std::max(roomToKeep(), uploadReserve()))) {
        return false;
    }
    path = target;
    return true;
}

bool UploadRoutes::fileOperation(stdfs::path& path, const std::string& fileName, ErrorStructVector& errors) {
    const std::string unique = zek::fs::uniq_file_name("%%%%-%%%%-%%%%-%%%%");
    const std::string temporaryName = fileName + unique + ".unfinished";
    zek::log::debug(ZEK_LOG_LOC, "fileOperation(path='{}', filename='{}', ...)", path.string(),
                    temporaryName);
    if (unique.empty()) {
        addError(errors, calder_errors::eBadRequest, invalid(": Open file error"));
        return false;
    }
    const std::string client = (path / temporaryName).string();
    std::string real = client;
    if (!checkPathValidity(real, errors)) {
        zek::log::warn(ZEK_LOG_LOC, "Path not valid: {}", client);
        return false;
    }
    if (!sanitizePath(real, errors)) {
        zek::log::error(ZEK_LOG_LOC, "Path not sanitizable: {}", client);
        return false;
    }
    // Both names must stay inside the medium: not a marker, not a medium's own folder, not
    // through a link that leads out of it.
    const std::string medium = client.substr(0, client.find('/'));
    const std::string final = (stdfs::path(real).parent_path() / fileName).string();
    for (const std::string& candidate : {real, final}) {
        if (!isInsideMedium(medium, candidate) || isProtectedPath(candidate)) {
            zek::log::warn(ZEK_LOG_LOC, "Path not valid: {}", candidate);
            addError(errors, calder_errors::eBadRequest, invalid(": invalid path"));
            return false;
        }
    }
    path = real;
    return true;
}

bool UploadRoutes::buildMcfFileSystemPath(const std::string& fileName, stdfs::path& path,
                                          ErrorStructVector& errors) {
    const stdfs::path folder = getUpdateFolderPath() / "mcf";
    std::string why;
    if (!privateFolder(folder, why)) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {} path='{}'", why, folder.string());
        addError(errors, calder_errors::eBadRequest,
                 std::string(cst::SSL_DIR_FAILED) + ": " + folder.string());
        return false;
    }
    const std::string unique = zek::fs::uniq_file_name("%%%%-%%%%-%%%%-%%%%");
    if (unique.empty()) {
        addError(errors, calder_errors::eBadRequest, invalid(": Open file error"));
        return false;
    }
    path = folder / ("upload-" + unique + ".mcf");
    zek::log::info(ZEK_LOG_LOC, "MCF file {} stored as {}", fileName, path.string());
    return true;
}
