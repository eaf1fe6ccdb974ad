/*
 * Streams a zip archive of chosen files and folders into an HTTP response without building it in
 * memory or on disk. The constructor lists the entry names; state_machine then runs open, header,
 * data and close steps, with header and data repeating for each entry. libarchive hands its output
 * to write_callback, which appends it to the response and sets m_pending. A step that left output
 * is followed by a send, and the next step waits for that send to finish, so a slow client slows
 * the reading. m_sending turns output off after a failure, a broken connection or destruction.
 */
#include "ArchiveServer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <boost/asio/post.hpp>

#include "CHTTPInterface.h"
#include "Configurator.h"
#include "FileServer.h"
#include "HttpResponse.h"
#include "HttpSession.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"

namespace stdfs = std::filesystem;
namespace cst = zek::calder::constants;

namespace {

constexpr const char* kLevelKey = "archiver.compression_level";

// libarchive takes plain C callbacks, so these wrappers lead back to the object through the
// pointer given to archive_write_open. That pointer stays in the writer until it is freed, which
// the destructor does at the latest.
la_ssize_t writeWrapper(archive*, void* self, const void* data, size_t size) {
    return static_cast<ArchiveServer*>(self)->write_callback(data, size);
}
int openWrapper(archive*, void*) { return ARCHIVE_OK; }
int closeWrapper(archive*, void* self) { return static_cast<ArchiveServer*>(self)->close_callback(); }

// Answers a step called in the wrong state as well as most failures while reading an entry; only a
// file that cannot be opened gets a record of its own.
const ErrorStruct kUnhandled{calder_errors::eInternalError, cst::CANNOT_SATISFY, cst::UNHANDLED_COMMAND};

}  // namespace

// Skips as many path elements as base has, without comparing them. Base "/srv/data" has three
// ("/", "srv", "data"), so "/srv/data/a/b.txt" gives "a/b.txt". The file must therefore lie under
// base, and base must not end in a slash, which would count as a fourth element.
std::string ArchiveServer::entryName(const stdfs::path& base, const stdfs::path& file) {
    const auto skip = static_cast<std::size_t>(std::distance(base.begin(), base.end()));
    std::string name;
    std::size_t i = 0;
    for (const auto& element : file) {
        if (i++ < skip) {
            continue;
        }
        if (!name.empty()) {
            name += '/';
        }
        name += element.string();
    }
    return name;
}

void ArchiveServer::add(const stdfs::path& file) {
    std::error_code ec;
    // is_regular_file and is_directory follow links, so is_symlink has to be asked as well to keep
    // a link out of the archive.
    if (stdfs::is_regular_file(file, ec) && !stdfs::is_symlink(file, ec)) {
        zek::log::trace(ZEK_LOG_LOC, "Added file {}", file.string());
        m_entries.push_back(entryName(m_base, file));
    } else if (!stdfs::is_symlink(file, ec) && stdfs::is_directory(file, ec) && stdfs::is_empty(file, ec)) {
        zek::log::trace(ZEK_LOG_LOC, "Empty folder added");
        const std::string text = file.string();
        m_entries.push_back(text.substr(text.rfind('/') + 1));
    } else if (!stdfs::is_symlink(file, ec) && stdfs::is_directory(file, ec)) {
        // Links met inside are skipped, not followed.
        for (stdfs::recursive_directory_iterator it(file), end; it != end; ++it) {
            // A folder with content gets no entry of its own, since the names of its members carry
            // its path; only an empty one must be listed to appear in the archive. The calls in
            // this loop take no error_code, so a folder that cannot be read throws out of the
            // constructor.
            const auto& entry = *it;
            if (entry.is_symlink()) {
                zek::log::trace(ZEK_LOG_LOC, "Skipping directory {}", entry.path().string());
            } else if (entry.is_regular_file()) {
                m_entries.push_back(entryName(m_base, entry.path()));
            } else if (entry.is_directory() && stdfs::is_empty(entry.path())) {
                zek::log::trace(ZEK_LOG_LOC, "EMPTY folder added");
                m_entries.push_back(entryName(m_base, entry.path()));
            } else if (!entry.is_directory()) {
                zek::log::trace(ZEK_LOG_LOC, "Skipping directory {}", entry.path().string());
            }
        }
    } else {
        zek::log::warn(ZEK_LOG_LOC, "File excluded: {}", file.string());
    }
}

ArchiveServer::ArchiveServer(stdfs::path base, const std::list<stdfs::path>& files,
                             std::shared_ptr<HttpResponse> response, bool chunked, std::string passphrase)
    : m_response(std::move(response)),
      m_chunked(chunked),
      m_base(std::move(base)),
      m_passphrase(std::move(passphrase)),
      m_pause(downloadBlockPause()) {
    for (const auto& file : files) {
        add(file);
    }
}

ArchiveServer::~ArchiveServer() {
    // Freeing a writer that is still open closes it, which calls write_callback and close_callback
    // once more. With m_sending false they append nothing to the response.
    m_sending = false;
    if (m_writer != nullptr) {
        archive_write_free(m_writer);
    }
    if (m_entry != nullptr) {
        archive_entry_free(m_entry);
    }
}

// Settings outside 0 to 9 are brought to the nearest end, so 12 gives "zip:compression-level=9"
// and -1 gives level 0, which stores files uncompressed. A setting that cannot be read also counts
// as 0 and does not stop the download.
std::string ArchiveServer::compressionOption() {
    std::int32_t level = 0;
    try {
        level = Configurator::instance().get_int(kLevelKey, 0);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Ex: {}", e.what());
        level = 0;
    }
    level = std::clamp<std::int32_t>(level, 0, 9);
    return "zip:compression-level=" + std::to_string(level);
}

// Ends the archive from within a step; callers return its eDone, which stops state_machine. Once
// bytes are out the status can no longer change, so the connection is aborted and the client does
// not take a cut archive for a whole one.
ArchiveServer::State ArchiveServer::fail(const ErrorStruct& error) {
    ErrorStructVector errors{error};
    zek::log::error(ZEK_LOG_LOC, "Archive failed: {}", errors.getErrorList());
    // Must be cleared before the writer is freed, or close_callback would append the closing chunk
    // after the error reply.
    m_sending = false;
    if (m_response->sent() == 0) {
        // The client has seen nothing yet: the composed header gives way to the error reply.
        m_response->discard();
        m_response->append(CHTTPInterface::composeErrorReply(errors, {}));
        m_response->send({});
    } else {
        m_response->abort();
    }
    return eDone;
}

// Sets up the writer once; a second call fails because m_writer is set. The options have to be in
// place before archive_write_open, and no entry is touched yet.
ArchiveServer::State ArchiveServer::open_archive() {
    if (m_writer != nullptr) {
        return fail(kUnhandled);
    }
    m_writer = archive_write_new();
    archive_write_set_format_zip(m_writer);
    if (!m_passphrase.empty()) {
        int r = archive_write_set_options(m_writer, "zip:encryption=aes256");
        zek::log::debug(ZEK_LOG_LOC, "archive_write_set_options: zip:encryption=aes256: {}", r);
        r = archive_write_set_passphrase(m_writer, m_passphrase.c_str());
        zek::log::debug(ZEK_LOG_LOC, "archive_write_set_passphrase: {}", r);
        r = archive_write_set_options(m_writer, "zip:experimental");
        zek::log::debug(ZEK_LOG_LOC, "archive_write_set_options: zip:experimental: {}", r);
    }
    const std::string option = compressionOption();
    archive_write_set_options(m_writer, option.c_str());
    archive_write_set_bytes_per_block(m_writer, static_cast<int>(kBlock));
    // A last block size of 1 turns padding off. By default libarchive fills the last block up to
    // the full block size with zero bytes.
    archive_write_set_bytes_in_last_block(m_writer, 1);
    if (archive_write_open(m_writer, this, openWrapper, writeWrapper, closeWrapper) != ARCHIVE_OK) {
        zek::log::error(ZEK_LOG_LOC, "archive_write_open: {}", archive_error_string(m_writer));
        return fail(kUnhandled);
    }
    zek::log::debug(ZEK_LOG_LOC, "create archive with {}", option);
    return eHeader;
}

// Starts the next entry, or moves on to closing when none is left; an empty list thus gives an
// archive without entries. The file is examined again here because it may have changed or vanished
// since add listed it.
ArchiveServer::State ArchiveServer::write_header() {
    if (m_writer == nullptr) {
        return fail(kUnhandled);
    }
    if (m_next == m_entries.size()) {
        return eClose;
    }
    // m_next moves on at once, so during the data steps the current entry is m_entries[m_next -
    // 1].
    const std::string name = m_entries[m_next++];
    if (m_entry != nullptr) {
        archive_entry_free(m_entry);
    }
    m_entry = archive_entry_new();
    archive_entry_set_pathname(m_entry, name.c_str());
    const stdfs::path full = m_base / name;
    zek::log::debug(ZEK_LOG_LOC, "Add file: {} -> {}", full.string(), name);
    struct stat st {};
    // lstat describes a link itself and not its target, so an entry replaced by a link since it
    // was listed is refused below.
    if (::lstat(full.c_str(), &st) != 0) {
        zek::log::error(ZEK_LOG_LOC, "File '{}' stat error: {}", full.string(), std::strerror(errno));
        return fail(kUnhandled);
    }
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && !S_ISDIR(st.st_mode)) {
        zek::log::error(ZEK_LOG_LOC, "File is not a regular file or directory: {}", full.string());
        return fail(kUnhandled);
    }
    std::shared_ptr<InputFile> input;
    if (regular) {
        // No link is followed, nothing but a regular file is opened, and opening never waits.
        const int fd = platform::openRegularFile(full.string(), O_NOFOLLOW);
        if (fd < 0) {
            zek::log::error(ZEK_LOG_LOC, "File open error: {} ({})", full.string(),
                            platform::openRefusal(errno));
            return fail({calder_errors::eBadRequest, cst::CANNOT_SATISFY, cst::FILE_NOT_FOUND});
        }
        input = std::make_shared<InputFile>(fd);
    }
    // The size goes out ahead of the data, so write_data must deliver exactly this many bytes. A
    // folder has size 0.
    archive_entry_set_size(m_entry, regular ? st.st_size : 0);
    archive_entry_set_filetype(m_entry, regular ? AE_IFREG : AE_IFDIR);
    archive_entry_set_perm(m_entry, st.st_mode & 07777);
    archive_entry_set_atime(m_entry, st.st_atime, 0);
    archive_entry_set_ctime(m_entry, st.st_ctime, 0);
    archive_entry_set_mtime(m_entry, st.st_mtime, 0);
    archive_write_header(m_writer, m_entry);
    // Kept in a local until the header is written, so that the failure returns above leave m_input
    // untouched. For a folder it is null and m_left is 0, which makes write_data finish the entry
    // on its first call.
    m_input = std::move(input);
    m_left = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return eData;
}

// Copies at most one block per call and returns eData until m_left is 0; the call after that ends
// the entry. Of a file recorded at 100 bytes that now holds 40, the reads bring m_left down to 60,
// the next read returns 0 and the archive fails.
ArchiveServer::State ArchiveServer::write_data() {
    if (m_writer == nullptr) {
        return fail(kUnhandled);
    }
    if (m_input && m_left > 0) {
        // A file that grew since its header was written is cut at its recorded size.
        std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, m_left)), '\0');
        ssize_t n = 0;
        // A read interrupted by a signal has moved no data and is simply repeated.
        do {
            n = ::read(m_input->fd, block.data(), block.size());
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            archive_write_data(m_writer, block.data(), static_cast<std::size_t>(n));
            m_left -= static_cast<std::uint64_t>(n);
            return eData;
        }
        // Shorter than its header says: the member would not match its size.
        zek::log::error(ZEK_LOG_LOC, "File '{}' ended {} bytes early", m_entries[m_next - 1], m_left);
        return fail(kUnhandled);
    }
    zek::log::trace(ZEK_LOG_LOC, "Input file completed");
    m_input.reset();
    archive_entry_free(m_entry);
    // Cleared so that neither write_header nor the destructor frees the entry a second time.
    m_entry = nullptr;
    return eHeader;
}

// Closing makes libarchive write the zip's central directory through write_callback and then call
// close_callback, so this step usually leaves output although it returns eDone. state_machine
// sends that output before it looks at the state again.
ArchiveServer::State ArchiveServer::close_archive() {
    if (m_writer == nullptr) {
        return fail(kUnhandled);
    }
    archive_write_close(m_writer);
    archive_write_free(m_writer);
    m_writer = nullptr;
    return eDone;
}

// Takes each block libarchive gives out and reports all of it as written, even when output is off;
// a smaller or negative result would make libarchive retry or fail. In chunked mode the block
// becomes one HTTP chunk. Several blocks from one step gather in the response and go out in one
// send.
long ArchiveServer::write_callback(const void* data, std::size_t size) {
    zek::log::trace(ZEK_LOG_LOC, "write_callback size: {}", size);
    if (!m_sending) {
        return static_cast<long>(size);
    }
    if (m_chunked) {
        m_response->append(chunkHead(size));
    }
    m_response->append(std::string_view(static_cast<const char*>(data), size));
    if (m_chunked) {
        m_response->append("\r\n");
    }
    m_pending = true;
    return static_cast<long>(size);
}

// The chunk of size 0 tells the client that the body is complete. It is left out after a failure,
// so that a broken archive is not marked as finished.
int ArchiveServer::close_callback() {
    if (m_sending && m_chunked) {
        m_response->append("0\r\n\r\n");
        m_pending = true;
    }
    return ARCHIVE_OK;
}

// Runs steps until one leaves output or more data is to be read, then returns and is called again
// from the send's completion or the posted task. The self pointer captured by both keeps the
// object alive in between, so it must be owned by a shared_ptr.
void ArchiveServer::state_machine() {
    auto self = shared_from_this();
    while (true) {
        if (m_state == eDone) {
            zek::log::info(ZEK_LOG_LOC, "Archive complete");
            return;
        }
        State next = eDone;
        switch (m_state) {
            case eOpen:
                next = open_archive();
                break;
            case eHeader:
                next = write_header();
                break;
            case eData:
                next = write_data();
                break;
            case eClose:
                next = close_archive();
                break;
            case eDone:
                break;
        }
        // Stored before sending, because the completion handler carries on from m_state.
        m_state = next;
        if (!m_pending) {
            if (m_state == eData) {
                // Steps without output run back to back, but let the server's other work in
                // between: a well-compressed file must not hold the thread.
                boost::asio::post(m_response->session()->executor(), [self] { self->state_machine(); });
                return;
            }
            // Opening, headers and finished entries often give no output, so the next step follows
            // at once.
            continue;
        }
        m_pending = false;
        m_response->send(
            [self](const boost::system::error_code& ec) {
                if (ec) {
                    zek::log::error(ZEK_LOG_LOC, "Connection interrupted: {}", ec.message());
                    // No further step is started; when this handler goes, its hold on the object
                    // goes too, and the destructor frees what is open.
                    self->m_sending = false;
                    return;
                }
                zek::log::trace(ZEK_LOG_LOC, "Chunk sent");
                self->state_machine();
            },
            m_pause);
        return;
    }
}
