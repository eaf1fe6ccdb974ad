#include "spc/SpcLib.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

namespace {

struct Value {
    char kind = 's';  // 'i' integer, 'f' float, 's' text, 'F' a filed file's path
    std::string text;
};
using Store = std::map<std::string, Value>;

// Leading slashes do not make another parameter.
bool normalise(const std::string& name, std::string& key) {
    const auto first = name.find_first_not_of('/');
    key = first == std::string::npos ? std::string() : name.substr(first);
    return !key.empty() && key.size() <= cSpcLib::kMaxName && key.find('\0') == std::string::npos;
}

// One entry a line: kind, tab, name, tab, value; tab, newline and backslash escaped.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

Store parse(const std::string& content) {
    Store store;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        const auto t1 = line.find('\t');
        const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t1 != 1 || t2 == std::string::npos) {
            continue;
        }
        store[unescape(line.substr(2, t2 - 2))] = Value{line[0], unescape(line.substr(t2 + 1))};
    }
    return store;
}

std::string serialise(const Store& store) {
    std::string out;
    for (const auto& [name, value] : store) {
        out += value.kind;
        out += '\t' + escape(name) + '\t' + escape(value.text) + '\n';
    }
    return out;
}

// A line for the program's log (its standard error); a cause that stays (a device node at the lock)
// is said once, not at every access.
void say(const std::string& line) {
    // Never destroyed: a client may still use the store while the process exits.
    static auto* mutex = new std::mutex;
    static auto* said = new std::string;
    std::lock_guard<std::mutex> lock(*mutex);
    if (!line.empty() && line != *said) {
        *said = line;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// The lock lives beside the store: the store itself is replaced by each write.
class StoreLock {
  public:
    explicit StoreLock(int operation) {
        const std::string path = cSpcLib::StorePath() + ".lock";
        // What stands in the folder's place is the open's to tell.
        platform::makeMissingFolder(platform::folderOf(path), 0755);
        // A lock needs no bytes: what is no regular file of its own at the name (a FIFO, a link, a
        // folder) goes aside rather than being waited on or followed.
        const platform::AppendFile lock = platform::openAppendFile(path, 0600);
        say(lock.line);
        _fd = lock.fd;
        // Ours alone: any account that could open it could hold it (a read-only open is all flock
        // needs) and keep the store from every reader and writer. One an older version left open
        // is closed to others here; what another account opened before does not outlive a restart.
        struct stat st {};
        if (_fd >= 0 && ::fstat(_fd, &st) == 0 && (st.st_mode & 07777) != 0600 && ::fchmod(_fd, 0600) == 0)
            say(path + " could be opened by other accounts: its mode is 0600 now");
        if (_fd >= 0) {
            while (::flock(_fd, operation) != 0 && errno == EINTR) {
            }
        }
    }
    ~StoreLock() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return _fd >= 0; }

  private:
    int _fd = -1;
};

bool readStore(Store& store) {
    const std::string path = cSpcLib::StorePath();
    std::string content;
    // A FIFO, a folder or an endless device in the store's place holds no caller: it is set aside
    // (the program's log says so) and the store starts empty, as on a fresh board.
    const platform::StartFileRead read = platform::readStartFile(path, cSpcLib::kMaxStoreBytes, content);
    switch (read.state) {
        case platform::StartFileState::missing:
            return read.line.empty();  // an empty store; one that cannot be read is no store
        case platform::StartFileState::damaged:
            std::fprintf(stderr, "%s\n", read.line.c_str());
            return true;
        case platform::StartFileState::read:
            break;
    }
    store = parse(content);
    return true;
}

bool writeStore(const Store& store) {
    const std::string content = serialise(store);
    // One the next read would set aside is not written: the store stays as it was.
    if (content.size() > cSpcLib::kMaxStoreBytes) {
        return false;
    }
    const std::string path = cSpcLib::StorePath();
    // It holds PINs and passwords: made afresh of the owner only, whatever stood at the side name.
    platform::ReplaceOptions options;
    options.side = path + ".tmp";
    const platform::FileWrite wrote = platform::replaceFile(path, content, options);
    for (const std::string& line : wrote.setAside) {
        say(line);
    }
    return wrote.done;
}

// Reads one value; nonzero when the name is bad, the store unreadable or the name absent.
int lookup(const std::string& name, Value& value) {
    std::string key;
    if (!normalise(name, key)) {
        return 1;
    }
    StoreLock lock(LOCK_SH);
    Store store;
    if (!lock.held() || !readStore(store)) {
        return 2;
    }
    auto it = store.find(key);
    if (it == store.end()) {
        return 3;
    }
    value = it->second;
    return 0;
}

template <typename Change>
int update(const std::string& name, Change change) {
    std::string key;
    if (!normalise(name, key)) {
        return 1;
    }
    StoreLock lock(LOCK_EX);
    Store store;
    if (!lock.held() || !readStore(store)) {
        return 2;
    }
    if (!change(store, key)) {
        return 3;
    }
    return writeStore(store) ? 0 : 4;
}

int put(const std::string& name, Value value) {
    return update(name, [&](Store& store, const std::string& key) {
        store[key] = std::move(value);
        return true;
    });
}

template <typename T>
bool parseWhole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

std::string formatFloat(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}

}  // namespace

cSpcLib::cSpcLib(SPC_CLIENT_ID_T client) : _client(client) {}
cSpcLib::~cSpcLib() = default;

std::string cSpcLib::StorePath() {
    return platform::rooted("/var/lib/spc/parameters");
}

int cSpcLib::getPar(const std::string& name, std::string& value, SPC_PAR_T* type) {
    Value v;
    const int rc = lookup(name, v);
    if (rc != 0) {
        return rc;
    }
    value = v.text;
    if (type != nullptr) {
        *type = v.kind == 'i' ? SPC_PAR_INT : v.kind == 'f' ? SPC_PAR_FLOAT : SPC_PAR_STRING;
    }
    return 0;
}

int cSpcLib::getPar(const std::string& name, std::string& value) {
    return getPar(name, value, nullptr);
}

int cSpcLib::getPar(const std::string& name, int* value) {
    Value v;
    const int rc = lookup(name, v);
    if (rc != 0 || value == nullptr) {
        return rc != 0 ? rc : 1;
    }
    if (v.kind == 'f') {
        float f = 0;
        if (!parseWhole(v.text, f)) {
            return 5;
        }
        *value = static_cast<int>(f);
        return 0;
    }
    int i = 0;
    if (!parseWhole(v.text, i)) {
        return 5;
    }
    *value = i;
    return 0;
}

int cSpcLib::getPar(const std::string& name, float* value) {
    Value v;
    const int rc = lookup(name, v);
    if (rc != 0 || value == nullptr) {
        return rc != 0 ? rc : 1;
    }
    float f = 0;
    if (!parseWhole(v.text, f)) {
        return 5;
    }
    *value = f;
    return 0;
}

int cSpcLib::getPar(const std::string& name, char* value) {
    Value v;
    const int rc = lookup(name, v);
    if (rc != 0 || value == nullptr) {
        return rc != 0 ? rc : 1;
    }
    const std::size_t n = std::min<std::size_t>(v.text.size(), kBufferSize - 1);
    std::memcpy(value, v.text.data(), n);
    value[n] = '\0';
    return 0;
}

int cSpcLib::setPar(const std::string& name, const std::string& value) {
    // The board's library passes values as C strings: a NUL would cut what every reader gets.
    if (value.find('\0') != std::string::npos) {
        return 6;
    }
    return put(name, Value{'s', value});
}

int cSpcLib::setPar(const std::string& name, const char* value) {
    return value == nullptr ? 1 : setPar(name, std::string(value));
}

int cSpcLib::setPar(const std::string& name, int value) {
    return put(name, Value{'i', std::to_string(value)});
}

int cSpcLib::setPar(const std::string& name, float value) {
    return put(name, Value{'f', formatFloat(value)});
}

int cSpcLib::delPar(const std::string& name) {
    return update(name, [](Store& store, const std::string& key) { return store.erase(key) == 1; });
}

int cSpcLib::addFile(const std::string& name, const std::string& path, int mode) {
    if (path.empty() || mode < 0) {
        return 1;
    }
    return put(name, Value{'F', path});
}

int cSpcLib::getList(const std::string& path, int /*flags*/) {
    _listing.clear();
    _next = 0;
    std::string prefix;
    normalise(path, prefix);
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    StoreLock lock(LOCK_SH);
    Store store;
    if (!lock.held() || !readStore(store)) {
        return 2;
    }
    for (const auto& entry : store) {
        const std::string& key = entry.first;
        if (prefix.empty() || (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
                               key[prefix.size()] == '/')) {
            _listing.push_back(key);
        }
    }
    return 0;
}

int cSpcLib::getNext(char* name, int /*flags*/) {
    if (name == nullptr || _next >= _listing.size()) {
        return 1;
    }
    const std::string& key = _listing[_next++];
    const std::size_t n = std::min<std::size_t>(key.size(), kBufferSize - 1);
    std::memcpy(name, key.data(), n);
    name[n] = '\0';
    return 0;
}

int cSpcLib::commit() {
    return 0;
}

int cSpcLib::FlushReadCache() {
    return 0;
}
