// The four upload routes of the HTTP server: one file in a multipart/form-data body, streamed to
// disk in reads of at most 32768 bytes on the server's thread, never blocking it on the network.
// Firmware packages and certificates are written beside their target under a temporary name and
// renamed into place at the end; general uploads likewise; a failed upload's temporary file is
// removed, and the update folder keeps only the newest package. A radio channel file goes to a
// private folder under a fresh name and is applied at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ErrorStruct.h"
#include "Permission.h"

class Dispatcher;
class HttpSession;

namespace http_manager_consts {
enum ERequest { FIRMWARE = 0, SSL = 1, FILE = 2, MCF = 3 };
}  // namespace http_manager_consts

class UploadRoutes {
  public:
    // Admits a request for a permission, or answers its refusal and returns false.
    using Authenticate = std::function<bool(const std::shared_ptr<HttpSession>&, const Permission&)>;
    // Percent-decodes the route's capture.
    using Decode = std::function<std::string(const std::string&)>;

    UploadRoutes(Dispatcher* dispatcher, Authenticate authenticate, Decode decode);

    // The handlers of "^/update", "^/updateMCF", "^/updatessl" and "^/upload/(.*)$".
    void firmware(const std::shared_ptr<HttpSession>& session) {
        upload(session, http_manager_consts::FIRMWARE);
    }
    void mcf(const std::shared_ptr<HttpSession>& session) { upload(session, http_manager_consts::MCF); }
    void ssl(const std::shared_ptr<HttpSession>& session) { upload(session, http_manager_consts::SSL); }
    void file(const std::shared_ptr<HttpSession>& session) { upload(session, http_manager_consts::FILE); }
    void upload(const std::shared_ptr<HttpSession>& session, http_manager_consts::ERequest kind);
    // Who may upload: root and admin, with POST.
    static Permission permission() { return Permission(Permission::eptPost, 0, 0); }

    // Room that an upload in progress holds on its file system for the bytes it has still to
    // write, so that uploads side by side, each of which fits alone, do not fill it together.
    // Given back as the bytes are written, and whole when the upload ends.
    class Reservation {
      public:
        Reservation() = default;
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        // Takes size bytes of the file system of folder, when it has them free beyond keep and
        // beyond what the uploads in progress hold; false (nothing taken) otherwise.
        bool take(const std::filesystem::path& folder, std::uint64_t keep, std::uint64_t size);
        void written(std::uint64_t bytes);

      private:
        std::uint64_t m_device = 0;
        std::uint64_t m_bytes = 0;
    };

    // Where a file of each kind ends: true with the path set, false with an error record added.
    // Firmware: the update folder with room for size bytes beyond the update.free it must keep
    // (held in room when given).
    static bool firmwareOperation(std::filesystem::path& path, const std::string& fileName,
                                  ErrorStructVector& errors, std::uint64_t size = 0,
                                  Reservation* room = nullptr);
    // Certificates: folders.ssl (made, mode 0700, when missing); never the installed pair's names;
    // room for size bytes as for firmware.
    static bool sslOperation(std::filesystem::path& path, const std::string& fileName,
                             ErrorStructVector& errors, std::uint64_t size = 0, Reservation* room = nullptr);
    // General files: path is the client folder in, the real temporary file out; the final file
    // (beside it, named fileName) must lie inside the medium and be no protected path.
    static bool fileOperation(std::filesystem::path& path, const std::string& fileName,
                              ErrorStructVector& errors);
    // Radio channel files: a fresh name in the private folder <update folder>/mcf (mode 0700).
    static bool buildMcfFileSystemPath(const std::string& fileName, std::filesystem::path& path,
                                       ErrorStructVector& errors);

    // The largest Content-Length taken: upload.limit (default 2147483648), never above 4294967295.
    static std::uint64_t uploadLimit();
    static constexpr std::size_t kReadSize = 32768;

    // One upload in flight.
    struct Upload;

  private:
    bool consumeServerHeader(const std::shared_ptr<HttpSession>& session, std::uint64_t& remaining);

    Dispatcher* m_dispatcher;
    Authenticate m_authenticate;
    Decode m_decode;
};
