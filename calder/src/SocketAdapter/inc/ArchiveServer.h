// Builds a zip archive of files and folders while it sends it: libarchive's zip writer hands over
// 32768-byte blocks, each goes to the client as one HTTP chunk, and the next step runs only once
// that chunk has been written. Neither the archive nor a whole file is ever held in memory or on
// disk. With a pass phrase the members are AES-256 encrypted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ErrorStruct.h"

struct archive;
struct archive_entry;
class HttpResponse;
struct InputFile;

class ArchiveServer : public std::enable_shared_from_this<ArchiveServer> {
  public:
    enum State { eOpen = 0, eHeader = 1, eData = 2, eClose = 3, eDone = 4 };
    static constexpr std::size_t kBlock = 32768;

    // files: paths of files or folders below base. A failure to walk a folder is thrown.
    ArchiveServer(std::filesystem::path base, const std::list<std::filesystem::path>& files,
                  std::shared_ptr<HttpResponse> response, bool chunked, std::string passphrase);
    ~ArchiveServer();
    ArchiveServer(const ArchiveServer&) = delete;
    ArchiveServer& operator=(const ArchiveServer&) = delete;

    // Runs the next steps; the route calls it once, each completed send again.
    void state_machine();

    // The member names, relative to the base folder.
    const std::vector<std::string>& entries() const { return m_entries; }
    // "zip:compression-level=N" from archiver.compression_level: 0 (stored) when absent, 9 at most.
    static std::string compressionOption();
    // The name of a file below base: its elements after the base folder's, joined with "/"
    // (a base written with a trailing "/" has one element more).
    static std::string entryName(const std::filesystem::path& base, const std::filesystem::path& file);

    long write_callback(const void* data, std::size_t size);
    int close_callback();

  private:
    State open_archive();
    State write_header();
    State write_data();
    State close_archive();
    // A failure: the record is logged and answered when the client has seen nothing yet;
    // otherwise the connection is closed without the terminating chunk.
    State fail(const ErrorStruct& error);
    void add(const std::filesystem::path& file);

    std::vector<std::string> m_entries;
    std::size_t m_next = 0;
    std::shared_ptr<InputFile> m_input;
    std::uint64_t m_left = 0;  // bytes of the current entry still to write
    archive* m_writer = nullptr;
    archive_entry* m_entry = nullptr;
    std::shared_ptr<HttpResponse> m_response;
    State m_state = eOpen;
    const bool m_chunked;
    bool m_pending = false;
    bool m_sending = true;  // false once the output is no longer wanted
    std::filesystem::path m_base;
    std::string m_passphrase;
    const std::chrono::microseconds m_pause;
};
