/*
 * Takes one named member out of a tar archive and writes it into the archive's own folder.
 * state_machine drives the work: each step returns the next state, and m_status carries it from
 * step to step. The steps share the libarchive reader, the current entry, the destination path and
 * the member's bytes, so they depend on running in the order of the states. Headers are read until
 * one matches; the member is then held whole in memory before its file is replaced.
 */
#include "ArchiveExtract.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>

#include "logger/log.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"

namespace {
// The library may have no message to give, and a std::string must not be built from a null
// pointer, so the text is empty then.
std::string errorText(struct archive* handle) {
    const char* text = handle != nullptr ? archive_error_string(handle) : nullptr;
    return text != nullptr ? text : "";
}
}  // namespace

ArchiveExtract::~ArchiveExtract() {
    // The reader goes first, since it reads through the descriptor and archive_read_open_fd leaves
    // closing that to the caller. The entry belongs to the reader and is not freed here.
    if (m_reader != nullptr)
        archive_read_free(m_reader);
    if (m_fd >= 0)
        ::close(m_fd);
    m_entry = nullptr;
}

int ArchiveExtract::open_archive(const std::string& path) {
    m_reader = archive_read_new();
    // Only tar is enabled and no decompression filter, so a compressed archive is not unpacked.
    archive_read_support_format_tar(m_reader);
    // The package is read through a descriptor of a regular file: nothing else at its name is
    // opened or waited on. "-" is the standard input.
    const int fd = path == "-" ? 0 : platform::openRegularFile(path);
    if (fd < 0) {
        zek::log::warn(ZEK_LOG_LOC, "archive open error : {} {}", path, platform::openRefusal(errno));
        return eFailed;
    }
    // Standard input is not kept in m_fd, so the destructor never closes it.
    if (fd != 0)
        m_fd = fd;
    if (archive_read_open_fd(m_reader, fd, 10240) != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive open error : {}", errorText(m_reader));
        return eFailed;
    }
    return eReadHeader;
}

int ArchiveExtract::read_header() {
    const int r = archive_read_next_header(m_reader, &m_entry);
    if (r == ARCHIVE_EOF)
        return eClose;
    if (r != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive read next header error: {}", errorText(m_reader));
        return eFailed;
    }
    return eReadEntry;
}

// The name must equal the stored path exactly: "a.bin" does not match "./a.bin". After a mismatch
// the next header read skips the unread data. The first match decides, as an unsuitable one fails
// the extraction instead of continuing the search.
int ArchiveExtract::read_entry(const std::string& name) {
    const char* path = archive_entry_pathname(m_entry);
    if (path == nullptr || name != path)
        return eReadHeader;
    zek::log::debug(ZEK_LOG_LOC, "Find file: {}", name);
    // Only a plain file of a sane size: a link written to disk would make the reader of the
    // member open whatever it points to.
    if (archive_entry_filetype(m_entry) != AE_IFREG || archive_entry_hardlink(m_entry) != nullptr ||
        archive_entry_symlink(m_entry) != nullptr || !archive_entry_size_is_set(m_entry) ||
        archive_entry_size(m_entry) < 0 || archive_entry_size(m_entry) > kMaxMemberSize) {
        zek::log::warn(ZEK_LOG_LOC, "archive member {} is not a plain file of at most {} bytes", name,
                       kMaxMemberSize);
        return eFailed;
    }
    return eWriteHeader;
}

int ArchiveExtract::write_header(const std::string& name, const std::string& archivePath) {
    // "/tmp/p.tar" with "a.bin" gives "/tmp/a.bin"; "p.tar" or "-" has no slash and gives
    // "./a.bin".
    const auto slash = archivePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : archivePath.substr(0, slash);
    m_destination = folder + "/" + name;
    // copy_data places blocks by offset and does not empty the buffer itself.
    m_data.clear();
    return eWriteData;
}

int ArchiveExtract::copy_data() {
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(m_reader, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            return ARCHIVE_OK;
        if (r != ARCHIVE_OK)
            return r;
        // The header's size was checked; data past it is not taken either.
        const la_int64_t end = offset + static_cast<la_int64_t>(size);
        if (offset < 0 || end > kMaxMemberSize)
            return ARCHIVE_FATAL;
        // Blocks may leave gaps, which read as zeros: 512 bytes at offset 0, then 512 at 1024,
        // grow the buffer to 1536 with zeros from 512 to 1023.
        if (m_data.size() < static_cast<std::size_t>(end))
            m_data.resize(static_cast<std::size_t>(end), '\0');
        m_data.replace(static_cast<std::size_t>(offset), size, static_cast<const char*>(buffer), size);
    }
}

int ArchiveExtract::write_data() {
    // A failed read returns before the destination is touched.
    if (copy_data() != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive write datablock error: {}", errorText(m_reader));
        return eFailed;
    }
    // Whole or not at all, made afresh: what stood at the member's name is set aside, never
    // written through.
    const platform::FileWrite written = platform::replaceFile(m_destination, m_data);
    for (const auto& line : written.setAside) {
        zek::log::warn(ZEK_LOG_LOC, "{}", line);
    }
    if (!written.done) {
        zek::log::warn(ZEK_LOG_LOC, "archive write finish entry error: {}", written.error);
        return eFailed;
    }
    return eClose;
}

int ArchiveExtract::close_archive() {
    archive_read_close(m_reader);
    return eDone;
}

void ArchiveExtract::state_machine(const std::string& archivePath, const std::string& name, int& result) {
    for (;;) {
        // A status without a case, such as eDone or eFailed from an earlier run, keeps this value,
        // so a second call gives -1.
        int next = eFailed;
        switch (m_status) {
            case eOpen:
                next = open_archive(archivePath);
                break;
            case eReadHeader:
                next = read_header();
                break;
            case eReadEntry:
                next = read_entry(name);
                break;
            case eWriteHeader:
                next = write_header(name, archivePath);
                break;
            case eWriteData:
                next = write_data();
                break;
            case eClose:
                next = close_archive();
                break;
            default:
                break;
        }
        if (next == eFailed) {
            zek::log::trace(ZEK_LOG_LOC, "End archive file extraction return {}", next);
            m_status = next;
            result = -1;
            return;
        }
        if (next == eDone) {
            zek::log::info(ZEK_LOG_LOC, "End archive file extraction return {}", next);
            m_status = next;
            result = 0;
            return;
        }
        m_status = next;
    }
}
