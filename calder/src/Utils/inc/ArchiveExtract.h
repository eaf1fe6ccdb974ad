// Takes one named member out of an uncompressed tar archive and writes it beside the archive
// (whole, made afresh): a small state machine over libarchive, one step per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct archive;
struct archive_entry;

class ArchiveExtract : public std::enable_shared_from_this<ArchiveExtract> {
  public:
    // Step numbers; 0 and 7 end the machine.
    enum Step : int {
        eDone = 0,
        eOpen = 1,
        eReadHeader = 2,
        eReadEntry = 3,
        eWriteHeader = 4,
        eWriteData = 5,
        eClose = 6,
        eFailed = 7,
    };
    // Largest member written: the information file is a few kilobytes.
    static constexpr std::int64_t kMaxMemberSize = 1 << 20;

    ArchiveExtract() = default;
    ~ArchiveExtract();
    ArchiveExtract(const ArchiveExtract&) = delete;
    ArchiveExtract& operator=(const ArchiveExtract&) = delete;

    void set_status(int status) { m_status = status; }
    int get_status() const { return m_status; }

    int open_archive(const std::string& path);
    int read_header();
    int read_entry(const std::string& name);
    int write_header(const std::string& name, const std::string& archivePath);
    int copy_data();
    int write_data();
    int close_archive();
    // Runs from the current status to an end; result 0 on success (also when the member is
    // absent), -1 on failure.
    void state_machine(const std::string& archivePath, const std::string& name, int& result);

  private:
    struct archive* m_reader = nullptr;
    struct archive_entry* m_entry = nullptr;
    int m_fd = -1;
    // The member, gathered whole before it is written.
    std::string m_destination;
    std::string m_data;
    int m_status = eOpen;
};
