#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The board's parameter store client, as our programs use it. Every operation returns 0 on
// success and nonzero on failure; a parameter that does not exist reads as a failure.
//
// Here the store is one file, <root>/var/lib/spc/parameters, shared by every process: each read
// takes it fresh under a shared lock, each write rewrites it whole and renames it into place
// under an exclusive one, so writes need no commit and nothing is cached between calls.

typedef int SPC_CLIENT_ID_T;

// The type kept with each value: 0 integer, 1 floating point, any other value text.
typedef int SPC_PAR_T;
constexpr SPC_PAR_T SPC_PAR_INT = 0;
constexpr SPC_PAR_T SPC_PAR_FLOAT = 1;
constexpr SPC_PAR_T SPC_PAR_STRING = 2;

class cSpcLib {
  public:
    // Room of the callers' name and value buffers, NUL included.
    static constexpr unsigned kBufferSize = 128;
    // A name is at most this long; with or without its leading slash it is the same parameter.
    static constexpr unsigned kMaxName = 127;
    // The store's file is read only up to this size (a few hundred parameters of a short line each
    // take a few KB); a larger one is set aside as damaged, and so is anything that is no file.
    static constexpr std::size_t kMaxStoreBytes = 1024 * 1024;

    explicit cSpcLib(SPC_CLIENT_ID_T client);
    ~cSpcLib();
    cSpcLib(const cSpcLib&) = delete;
    cSpcLib& operator=(const cSpcLib&) = delete;

    int getPar(const std::string& name, std::string& value);
    int getPar(const std::string& name, int* value);
    int getPar(const std::string& name, float* value);
    // Writes at most kBufferSize bytes, NUL included.
    int getPar(const std::string& name, char* value);
    int getPar(const std::string& name, std::string& value, SPC_PAR_T* type);

    // A text with a NUL is refused: the board's library keeps C strings.
    int setPar(const std::string& name, const std::string& value);
    int setPar(const std::string& name, const char* value);
    int setPar(const std::string& name, int value);
    int setPar(const std::string& name, float value);
    int delPar(const std::string& name);
    // Files a file under the name; reading the name gives the file's path.
    int addFile(const std::string& name, const std::string& path, int mode);

    // Starts a listing of the names under the path (every name for an empty path), sorted by byte.
    int getList(const std::string& path, int flags);
    // Copies the next name (at most kBufferSize bytes, NUL included); nonzero when exhausted.
    int getNext(char* name, int flags);

    int commit();
    int FlushReadCache();

    // The store's file.
    static std::string StorePath();

  private:
    SPC_CLIENT_ID_T _client;
    std::vector<std::string> _listing;
    std::size_t _next = 0;
};
