#include "ArchiveExtract.h"

#include <archive.h>
#include <archive_entry.h>

#include "logger/log.h"

namespace {
std::string errorText(struct archive* handle) {
    const char* text = handle != nullptr ? archive_error_string(handle) : nullptr;
    return text != nullptr ? text : "";
}
}  // namespace

ArchiveExtract::~ArchiveExtract() {
    if (m_reader != nullptr) archive_read_free(m_reader);
    if (m_writer != nullptr) archive_write_free(m_writer);
    m_entry = nullptr;
}

int ArchiveExtract::open_archive(const std::string& path) {
    m_reader = archive_read_new();
    m_writer = archive_write_disk_new();
    archive_write_disk_set_options(m_writer, ARCHIVE_EXTRACT_TIME);
    archive_read_support_format_tar(m_reader);
    const char* name = path == "-" ? nullptr : path.c_str();
    if (archive_read_open_filename(m_reader, name, 10240) != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive open error : {}", errorText(m_reader));
        return eFailed;
    }
    return eReadHeader;
}

int ArchiveExtract::read_header() {
    const int r = archive_read_next_header(m_reader, &m_entry);
    if (r == ARCHIVE_EOF) return eClose;
    if (r != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive read next header error: {}", errorText(m_reader));
        return eFailed;
    }
    return eReadEntry;
}

int ArchiveExtract::read_entry(const std::string& name) {
    const char* path = archive_entry_pathname(m_entry);
    if (path == nullptr || name != path) return eReadHeader;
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
    const auto slash = archivePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : archivePath.substr(0, slash);
    const std::string destination = folder + "/" + name;
    archive_entry_set_pathname(m_entry, destination.c_str());
    if (archive_write_header(m_writer, m_entry) != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive write header error: {}", errorText(m_writer));
        return eFailed;
    }
    return eWriteData;
}

int ArchiveExtract::copy_data() {
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
        const int r = archive_read_data_block(m_reader, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF) return ARCHIVE_OK;
        if (r != ARCHIVE_OK) return r;
        // The header's size was checked; data past it is not written either.
        written = offset + static_cast<la_int64_t>(size);
        if (written > kMaxMemberSize) return ARCHIVE_FATAL;
        const auto w = archive_write_data_block(m_writer, buffer, size, offset);
        if (w != ARCHIVE_OK) {
            zek::log::warn(ZEK_LOG_LOC, "archive write daablock error: {}", errorText(m_writer));
            return static_cast<int>(w);
        }
    }
}

int ArchiveExtract::write_data() {
    if (copy_data() != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive write datablock error: {}", errorText(m_reader));
        return eFailed;
    }
    if (archive_write_finish_entry(m_writer) != ARCHIVE_OK) {
        zek::log::warn(ZEK_LOG_LOC, "archive write finish entry error: {}", errorText(m_writer));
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
        int next = eFailed;
        switch (m_status) {
        case eOpen: next = open_archive(archivePath); break;
        case eReadHeader: next = read_header(); break;
        case eReadEntry: next = read_entry(name); break;
        case eWriteHeader: next = write_header(name, archivePath); break;
        case eWriteData: next = write_data(); break;
        case eClose: next = close_archive(); break;
        default: break;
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
