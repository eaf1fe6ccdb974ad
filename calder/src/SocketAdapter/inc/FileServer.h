// Sends an open file as the body of a reply, one block at a time: the next block is read only once
// the previous one has been written, so a download of any size needs one block of memory and the
// server's thread never waits for the network. The first send carries the header the route has
// composed on the response.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class HttpResponse;

// The pause after each block of a download, which leaves the server's thread to other clients
// (archiver.block_pause_us, 100 us when absent, 0 to 100 ms).
std::chrono::microseconds downloadBlockPause();

// An open input, closed with the last share.
struct InputFile {
    explicit InputFile(int fd, std::optional<std::uint64_t> length = std::nullopt) : fd(fd), length(length) {}
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    int fd;
    // Plain mode: the Content-Length announced. No more is sent, and an input that ends before it
    // closes the connection, so that the client never waits for bytes that will not come.
    std::optional<std::uint64_t> length;
    std::uint64_t done = 0;
};

class FileServer : public std::enable_shared_from_this<FileServer> {
  public:
    static constexpr std::size_t kBlock = 32768;

    explicit FileServer(bool chunked = false) : chunked(chunked), pause(downloadBlockPause()) {}

    // Sends the next block; the route calls it once, each completed write again.
    void read_and_send(const std::shared_ptr<HttpResponse>& response, const std::shared_ptr<InputFile>& file);
    // The terminating chunk of a chunked transfer.
    void complete_chunk(const std::shared_ptr<HttpResponse>& response);

    const bool chunked;
    const std::chrono::microseconds pause;
};
