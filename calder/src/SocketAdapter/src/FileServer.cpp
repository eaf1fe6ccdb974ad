#include "FileServer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "Configurator.h"
#include "HttpResponse.h"
#include "logger/log.h"

std::chrono::microseconds downloadBlockPause() {
    std::int32_t us = 100;
    try {
        us = Configurator::instance().get_int("archiver.block_pause_us", 100);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Ex: {}", e.what());
    }
    return std::chrono::microseconds(std::clamp<std::int32_t>(us, 0, 100000));
}

InputFile::~InputFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void FileServer::read_and_send(const std::shared_ptr<HttpResponse>& response, const std::shared_ptr<InputFile>& file) {
    auto self = shared_from_this();
    std::size_t wanted = kBlock;
    if (file->length) {
        wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *file->length - file->done));
    }
    std::string block(wanted, '\0');
    ssize_t n = 0;
    bool failed = false;
    if (wanted > 0) {
        do {
            n = ::read(file->fd, block.data(), wanted);
        } while (n < 0 && errno == EINTR);
        failed = n < 0;
    }
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    file->done += count;
    const bool ended = count == 0;
    if (ended && file->length && file->done < *file->length) {
        zek::log::error(ZEK_LOG_LOC, "Read failed after {} of {} bytes: {}", file->done, *file->length,
                        failed ? std::strerror(errno) : "end of file");
        response->abort();
        return;
    }
    if (chunked && count > 0) {
        response->append(chunkHead(count));
    }
    response->append(std::string_view(block.data(), count));
    if (chunked && count > 0) {
        response->append("\r\n");
    }
    response->send(
        [self, response, file, ended, failed](const boost::system::error_code& ec) {
            if (ec) {
                zek::log::error(ZEK_LOG_LOC, "Connection interrupted {}", ec.message());
                return;
            }
            if (ended) {
                if (self->chunked && !failed) {
                    self->complete_chunk(response);
                } else if (failed) {
                    // A chunked transfer without its last chunk is seen as broken.
                    zek::log::error(ZEK_LOG_LOC, "Read failed: transfer cut");
                    response->abort();
                } else {
                    zek::log::debug(ZEK_LOG_LOC, "Transfer complete");
                }
                return;
            }
            self->read_and_send(response, file);
        },
        pause);
}

void FileServer::complete_chunk(const std::shared_ptr<HttpResponse>& response) {
    response->append("0\r\n\r\n");
    response->send(
        [response](const boost::system::error_code& ec) {
            if (ec) {
                zek::log::error(ZEK_LOG_LOC, "Connection interrupted {}", ec.message());
            } else {
                zek::log::debug(ZEK_LOG_LOC, "Transfer chunked complete");
            }
        },
        pause);
}
