/*
 * Reads one inotify descriptor on a thread of its own and tells clients about deletions, moves and
 * the loss of single watched files. Registering adds kernel watches and records them in tables
 * keyed by watch descriptor, while _clients holds the clients with a directory watch.
 * processEvents looks each event up in these tables, adds to counters in the clients and hands out
 * the sums at the end of the batch. _mutex guards the tables and stays held through the whole
 * batch, callbacks included, so a callback must not call a method that locks it; _processingThread
 * lets some methods recognise that case and step aside.
 */
#include "zekLoggerSubsystem/InotifyManager.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <Poco/Logger.h>

#include "loggers/DebugLogger.h"

namespace zeklog {

namespace fs = std::filesystem;

std::unique_ptr<InotifyManager> InotifyManager::_instance;

namespace {
std::mutex s_instanceMutex;
// The fixed part of an inotify_event: wd, mask, cookie and len, four fields of 4 bytes each, ahead
// of the name.
constexpr std::size_t kEventHeader = 16;
// A read fails when not even the next event fits. With a name of 255 characters and its null an
// event takes 16 + 256 = 272 bytes, so at least 235 events fit.
constexpr std::size_t kReadSize = 64000;
}  // namespace

// Both calls are needed: a client with only a file watch is not in _clients, and
// removeBaseDirWatch would leave its record behind. The derived part of the client is already gone
// here, so a class whose callbacks use its own members has to end its watches in its own
// destructor. A client must not be destroyed on the watcher's thread during a batch, since
// removeBaseDirWatch takes the lock held there.
InotifyClient::~InotifyClient() {
    InotifyManager& watcher = InotifyManager::getInstance();
    watcher.removeWatch(this);
    watcher.removeBaseDirWatch(this);
}

InotifyManager& InotifyManager::getInstance() {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    // Made at the first call, under the mutex, so two first callers share one instance. If the
    // constructor throws, _instance stays empty and the next call tries again.
    if (!_instance) _instance = std::make_unique<InotifyManager>("InotifyManager");
    return *_instance;
}

InotifyManager::InotifyManager(const std::string& loggerName)
    : _thread("InotifyManager"), _logger(DebugLogger::getInstance().getLogger(loggerName)) {
    if (_logger.trace()) _logger.trace("Initializing InotifyManager");
    // Non-blocking, so a read that finds nothing returns EAGAIN and the loop goes back to select
    // instead of hanging where the wake descriptor cannot reach it.
    _inotifyFd = ::inotify_init1(IN_NONBLOCK);
    if (_inotifyFd < 0) {
        _logger.error(fmt::format("Failed to initialize inotify: {}", std::strerror(errno)));
        throw std::runtime_error("Failed to initialize inotify");
    }
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, because run uses both descriptors. A failed eventfd is tolerated: run then
    // works with a timeout.
    _thread.start(*this);
    if (_logger.debug()) _logger.debug("InotifyManager thread started");
}

InotifyManager::~InotifyManager() {
    if (_logger.trace()) _logger.trace("Shutting down InotifyManager");
    // Cleared before the wake-up, so that the loop finds it false when select returns.
    _running.store(false);
    if (_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(_wakeFd, &one, sizeof one);
    }
    // The loop may still be using the descriptors, so they are closed only after it has ended.
    _thread.join();
    if (_inotifyFd >= 0) ::close(_inotifyFd);
    if (_wakeFd >= 0) ::close(_wakeFd);
}

void InotifyManager::run() {
    if (_logger.trace()) _logger.trace("InotifyManager event loop starting");
    std::vector<char> buffer(kReadSize);
    while (_running.load()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(_inotifyFd, &readable);
        if (_wakeFd >= 0) FD_SET(_wakeFd, &readable);
        // Without a wake descriptor the loop looks at _running every 100 ms.
        timeval timeout{0, 100000};
        // The first argument is one above the highest descriptor. A _wakeFd of -1 loses against
        // _inotifyFd in the maximum and does no harm.
        const int ready = ::select(std::max(_inotifyFd, _wakeFd) + 1, &readable, nullptr, nullptr,
                                   _wakeFd >= 0 ? nullptr : &timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            _logger.error(fmt::format("Select failed: {}", std::strerror(errno)));
            break;
        }
        // The wake descriptor is not read: it is written at shutdown, and the loop condition then
        // ends the loop.
        if (ready == 0 || !FD_ISSET(_inotifyFd, &readable)) continue;
        const ssize_t got = ::read(_inotifyFd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            _logger.error(fmt::format("Read failed: {}", std::strerror(errno)));
            break;
        }
        if (got == 0) continue;
        if (_logger.debug()) _logger.debug(fmt::format("InotifyManager received {} bytes", got));
        processEvents(buffer.data(), static_cast<int>(got));
    }
    if (_logger.debug()) _logger.debug("InotifyManager event loop ending");
}

// The kernel returns the same descriptor when a directory or file is watched again through this
// inotify instance, so one wd can carry records of several clients. The path is kept once per wd,
// and the latest registration sets it.
void InotifyManager::store(int wd, const WatchInfo& info, const fs::path& path) {
    _watches[wd].push_back(info);
    _descriptorPaths[wd] = path;
}

// Only forgets the descriptor; the kernel's watch is not touched. The client stays in _clients, so
// after its directory went it must use replaceBaseDirWatch, or remove its watch first, before it
// can watch again.
void InotifyManager::eraseDescriptor(int wd) {
    _watches.erase(wd);
    _descriptorClients.erase(wd);
    _descriptorPaths.erase(wd);
}

// An event carries only the name within its directory: "a.log" from the watch on /logs/user
// becomes /logs/user/a.log. For an unknown wd the bare name is returned.
fs::path InotifyManager::entryPath(int wd, const std::string& name) const {
    const auto it = _descriptorPaths.find(wd);
    return it == _descriptorPaths.end() ? fs::path(name) : it->second / name;
}

// A client has one directory tree at a time; a second is refused with a warning and the first
// stays. A missing directory throws.
void InotifyManager::registerBaseDirWatch(const fs::path& dir, InotifyClient* client) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_clients.count(client) != 0) {
        _logger.warning(fmt::format("Client {} already has a base directory watch", client->_name));
        return;
    }
    addBaseDirWatch(dir, client);
}

bool InotifyManager::replaceBaseDirWatch(const fs::path& dir, InotifyClient* client) {
    // This thread already holds _mutex during a batch and would block on itself. False tells the
    // caller that nothing was changed.
    if (std::this_thread::get_id() == _processingThread.load())
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    // Dropping also takes the client's file watch away, so that has to be registered again
    // afterwards. Both steps happen under one lock, so no batch is processed between them.
    if (_clients.count(client) != 0)
        dropBaseDirWatch(client);
    addBaseDirWatch(dir, client);
    return true;
}

void InotifyManager::addBaseDirWatch(const fs::path& dir, InotifyClient* client) {
    WatchInfo info;
    info.baseDirPath = dir;
    info.client = client;
    info.isDirectory = true;
    if (!fs::exists(fs::status(dir))) {
        const std::string text = fmt::format("Directory does not exist: {}", dir.string());
        _logger.critical(text);
        throw std::runtime_error(text);
    }
    const int wd = ::inotify_add_watch(_inotifyFd, dir.c_str(), kBaseDirMask);
    // The client is not in _clients yet, so after this failure a later registerBaseDirWatch is
    // free to try again.
    if (wd < 0) {
        _logger.error(fmt::format("Failed to add base dir watch for {}: {}", dir.string(), std::strerror(errno)));
        return;
    }
    // Entered before the record is stored, so the stored copy knows its own descriptor. Those of
    // the subdirectories are added to the local info alone, for the total logged at the end: a
    // directory with two subdirectories logs 3, while its stored record lists 1.
    info.watchDescriptors.push_back(wd);
    store(wd, info, dir);
    _descriptorClients.emplace(wd, client);
    _clients.insert(client);
    if (_logger.debug()) _logger.debug(fmt::format("Added watch for base dir: {} with descriptor {}", dir.string(), wd));
    try {
        // An inotify watch does not reach below its own directory, so each subdirectory needs one
        // too. A linked directory gets a watch, but the walk does not go down into it. An error
        // ends the walk and leaves the watches made so far in place.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_directory()) addWatchForDirectory(entry.path(), client, info);
        }
    } catch (const fs::filesystem_error& e) {
        _logger.error(fmt::format("Error scanning directory {}: {}", dir.string(), e.what()));
    }
    if (_logger.information()) {
        _logger.information(fmt::format("Watch setup complete for {} with {} total watch descriptors", dir.string(),
                                        info.watchDescriptors.size()));
    }
}

// The caller holds _mutex. `info` supplies the base path and collects the new descriptor, while
// the record stored here lists only its own, so each directory can be forgotten by itself when the
// kernel drops its watch.
void InotifyManager::addWatchForDirectory(const fs::path& dir, InotifyClient* client, WatchInfo& info) {
    const int wd = ::inotify_add_watch(_inotifyFd, dir.c_str(), kSubDirMask);
    if (wd < 0) {
        _logger.error(fmt::format("InotifyManager::addWatchForDirectory(): Failed to add watch for dir {} for client({})",
                                  dir.string(), client->_name));
        return;
    }
    info.watchDescriptors.push_back(wd);
    WatchInfo record;
    record.baseDirPath = info.baseDirPath;
    record.client = client;
    record.watchDescriptors.push_back(wd);
    record.isDirectory = true;
    store(wd, record, dir);
    _descriptorClients.emplace(wd, client);
    _clients.insert(client);
    if (_logger.debug()) {
        _logger.debug(fmt::format(
            "InotifyManager::addWatchForDirectory(): Added {} watch for dir: {} with descriptor {} for client('{}')",
            "directory", dir.string(), wd, client->_name));
    }
}

void InotifyManager::registerFileWatch(const fs::path& file, InotifyClient* client) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_logger.debug()) {
        _logger.debug(fmt::format("InotifyManager::registerFileWatch({}, '{}')", file.string(), client->_name));
        for (const auto& [wd, records] : _watches) {
            for (const WatchInfo& record : records) {
                if (record.client != client || record.watchedFilePath.empty()) continue;
                _logger.debug(fmt::format("InotifyManager::registerFileWatch({}, '{}')\n{}", file.string(),
                                          client->_name, toString(record)));
                const std::string text = fmt::format("Watch already exists for path: {}", record.watchedFilePath.string());
                _logger.critical(text);
                throw std::runtime_error(text);
            }
        }
    }
    if (!fs::exists(fs::status(file))) {
        const std::string text = fmt::format("File does not exist: {}", file.string());
        _logger.critical(text);
        throw std::runtime_error(text);
    }
    // The kernel ties the watch to the inode, not to the name. After a rename the record still
    // holds the path given here, and that is what onWatchedFileDeleted passes on.
    const int wd = ::inotify_add_watch(_inotifyFd, file.c_str(), kFileMask);
    if (wd < 0) {
        _logger.error(fmt::format("Failed to add watch for {}: {}", file.string(), std::strerror(errno)));
        return;
    }
    WatchInfo record;
    record.watchedFilePath = file;
    record.client = client;
    record.watchDescriptors.push_back(wd);
    if (_logger.debug()) {
        _logger.debug(fmt::format("InotifyManager::registerFileWatch({}, '{}')\n{}", file.string(), client->_name,
                                  toString(record)));
    }
    // File watches go into _watches and _descriptorPaths but not into _descriptorClients or
    // _clients. They lead to onWatchedFileDeleted and add nothing to the batch counts.
    store(wd, record, file);
    if (_logger.debug()) _logger.debug(fmt::format("Watch registered for file: {} with descriptor: {}", file.string(), wd));
}

void InotifyManager::removeBaseDirWatch(InotifyClient* client) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_clients.count(client) == 0) {
        _logger.warning(fmt::format("Client {} does not have a base directory watch", client->_name));
        return;
    }
    if (_logger.debug()) _logger.debug(fmt::format("InotifyManager::removeBaseDirWatch('{}')", client->_name));
    dropBaseDirWatch(client);
}

// Takes every record of the client, its file watch included, whereas doRemoveWatch takes file
// records only. The caller holds _mutex.
void InotifyManager::dropBaseDirWatch(InotifyClient* client) {
    _clients.erase(client);
    for (auto it = _descriptorClients.begin(); it != _descriptorClients.end();) {
        it = it->second == client ? _descriptorClients.erase(it) : std::next(it);
    }
    for (auto it = _watches.begin(); it != _watches.end();) {
        auto& records = it->second;
        for (auto r = records.begin(); r != records.end();) {
            if (r->client != client) {
                ++r;
                continue;
            }
            // The result is not looked at, because a descriptor may already be gone: a directory
            // found later is listed in its parent's record as well as in its own, and the second
            // request for it simply fails.
            for (int wd : r->watchDescriptors) {
                ::inotify_rm_watch(_inotifyFd, wd);
                if (_logger.debug()) _logger.debug(fmt::format("Removed watch for descriptor: {}", wd));
            }
            r = records.erase(r);
        }
        // The path belongs to the descriptor and not to one client, so it goes only with the last
        // record.
        if (records.empty()) {
            _descriptorPaths.erase(it->first);
            it = _watches.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyManager::removeWatch(InotifyClient* client) {
    // A client callback runs inside processEvents, which holds the lock.
    if (std::this_thread::get_id() == _processingThread.load()) {
        if (_logger.debug()) {
            _logger.debug(fmt::format("InotifyManager::removeWatch('{}'): Deferring removal during event processing",
                                      client->_name));
        }
        // The records stay until the batch ends, so the loops of processEvents that call the
        // clients do not have them erased under their feet.
        client->_removalDeferred = true;
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    doRemoveWatch(client);
}

// When it returns, the batch that was being processed is finished, its callbacks included. Events
// still queued in the kernel are not covered. On the watcher's thread it returns at once, since
// that thread would be waiting for itself.
void InotifyManager::waitForEventsInHand() {
    if (std::this_thread::get_id() == _processingThread.load()) return;
    // processEvents holds the lock for the whole batch.
    std::lock_guard<std::mutex> lock(_mutex);
}

// The caller holds _mutex. The walk stops at the first descriptor it leaves without records, so it
// counts on a client having one file watch at a time. Directory records are recognised by their
// empty watchedFilePath and stay.
bool InotifyManager::doRemoveWatch(InotifyClient* client) {
    bool removed = false;
    for (auto it = _watches.begin(); it != _watches.end();) {
        const int wd = it->first;
        auto& records = it->second;
        bool emptied = false;
        for (auto r = records.begin(); r != records.end();) {
            if (r->client != client || r->watchedFilePath.empty()) {
                ++r;
                continue;
            }
            if (_logger.debug()) {
                _logger.debug(fmt::format("InotifyManager::doRemoveWatch(): Removing file watch for client: {}", client->_name));
            }
            if (::inotify_rm_watch(_inotifyFd, wd) != 0) {
                // Expected after the file was deleted, since the kernel then drops the watch by
                // itself. The record is erased all the same.
                if (errno == EINVAL) {
                    if (_logger.debug()) _logger.debug(fmt::format("Watch descriptor {} is no longer valid", wd));
                } else {
                    _logger.warning(fmt::format("Failed to remove watch for descriptor {}: {}", wd, std::strerror(errno)));
                }
            } else if (_logger.debug()) {
                _logger.debug(fmt::format("Removed file watch for descriptor: {}", wd));
            }
            r = records.erase(r);
            removed = true;
            if (records.empty()) {
                emptied = true;
                break;
            }
        }
        if (emptied) {
            _descriptorClients.erase(wd);
            _descriptorPaths.erase(wd);
            _watches.erase(it);
            return true;
        }
        ++it;
    }
    return removed;
}

void InotifyManager::processEvents(char* buffer, int length) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Set once the lock is held, so a method called from a callback can tell that its own thread
    // owns _mutex.
    _processingThread.store(std::this_thread::get_id());
    try {
        std::size_t offset = 0;
        const auto total = static_cast<std::size_t>(length < 0 ? 0 : length);
        // The kernel delivers whole events. Two events with 16 bytes of name each take 32 bytes
        // apiece: offset goes 0, 32, 64 and meets total exactly.
        while (total - offset >= kEventHeader) {
            inotify_event event{};
            // Copied because the character buffer promises no alignment for the structure. The
            // name follows the header and is read separately.
            std::memcpy(&event, buffer + offset, kEventHeader);
            const char* nameStart = buffer + offset + kEventHeader;
            const std::size_t nameRoom = std::min<std::size_t>(event.len, total - offset - kEventHeader);
            // The name is padded with null bytes: "a.log" may come with a len of 16, and strnlen
            // cuts it to 5 characters. An event about the watched object itself has a len of 0 and
            // gives an empty name.
            const std::string name(nameStart, strnlen(nameStart, nameRoom));
            // Moved on before the checks below, since a continue there would otherwise meet the
            // same event again without end.
            offset += kEventHeader + event.len;
            const std::uint32_t mask = event.mask;
            const int wd = event.wd;
            if (_logger.debug()) {
                std::string flags;
                if (mask & IN_MOVED_FROM) flags += "IN_MOVED_FROM ";
                if (mask & IN_MOVED_TO) flags += "IN_MOVED_TO ";
                if (mask & IN_DELETE) flags += "IN_DELETE ";
                if (mask & IN_DELETE_SELF) flags += "IN_DELETE_SELF ";
                if (mask & IN_ISDIR) flags += "IN_ISDIR ";
                if (mask & IN_CREATE) flags += "IN_CREATE ";
                if (mask & IN_IGNORED) flags += "IN_IGNORED ";
                _logger.debug(fmt::format("Event: mask=0x{:x} ({}) wd={} name={}", mask, flags, wd, name));
            }
            const auto found = _watches.find(wd);
            // Events can still be queued for a watch that was dropped meanwhile, among them the
            // IN_IGNORED that inotify_rm_watch itself causes.
            if (found == _watches.end()) continue;
            const auto clientsOf = _descriptorClients.equal_range(wd);
            if (mask & IN_DELETE_SELF) {
                // Copies: a callback may ask for removals, which only mark the client.
                const std::vector<WatchInfo> records = found->second;
                for (const WatchInfo& record : records) {
                    if (record.watchedFilePath.empty()) continue;
                    if (_logger.debug()) {
                        _logger.debug(fmt::format("InotifyManager::processEvents(): Watched file deleted for client('{}'): {}",
                                                  record.client->_name, record.watchedFilePath.string()));
                    }
                    record.client->onWatchedFileDeleted(record.watchedFilePath);
                }
                if (!(mask & IN_ISDIR)) {
                    for (auto it = clientsOf.first; it != clientsOf.second; ++it) {
                        if (_logger.debug()) {
                            _logger.debug(fmt::format(
                                "InotifyManager::processEvents(): rcvd IN_DELETE_SELF updating file delete count for client('{}')",
                                it->second->_name));
                        }
                        ++it->second->_batchDeleteCount;
                    }
                }
            } else if ((mask & IN_CREATE) && (mask & IN_ISDIR) && !name.empty()) {
                const fs::path created = entryPath(wd, name);
                const std::size_t count = found->second.size();
                for (std::size_t i = 0; i < count; ++i) {
                    // The list may grow while walking it (the new directory can share nothing,
                    // but stay on indices all the same).
                    WatchInfo& record = _watches[wd][i];
                    if (record.client == nullptr) continue;
                    if (_logger.debug()) {
                        _logger.debug(fmt::format("InotifyManager::processEvents(): New directory created: {} for client('{}')",
                                                  created.string(), record.client->_name));
                    }
                    // addWatchForDirectory appends to the info it is given and changes _watches,
                    // so it works on a copy instead of a reference into that table. Only the
                    // descriptors are written back, to a record looked up afresh.
                    WatchInfo copy = record;
                    addWatchForDirectory(created, copy.client, copy);
                    _watches[wd][i].watchDescriptors = copy.watchDescriptors;
                }
            } else if (mask & IN_DELETE) {
                if (!name.empty()) {
                    const fs::path deleted = entryPath(wd, name);
                    for (auto it = clientsOf.first; it != clientsOf.second; ++it) {
                        InotifyClient* client = it->second;
                        bool watched = false;
                        // IN_DELETE_SELF waits until the file's last open descriptor is closed, so
                        // for a file still being written the event from its directory is the early
                        // sign. The file's record sits under another wd, hence the search through
                        // the whole table. Paths are compared as spelled: a file registered as
                        // /logs/a.log matches only if its directory was registered as /logs. A
                        // client may hear of the same file both ways.
                        for (const auto& [otherWd, records] : _watches) {
                            for (const WatchInfo& record : records) {
                                if (record.client == client && record.watchedFilePath == deleted) watched = true;
                            }
                        }
                        if (!watched) continue;
                        if (_logger.debug()) {
                            _logger.debug(fmt::format(
                                "InotifyManager::processEvents(): Watched file deleted via parent dir for client('{}'): {}",
                                client->_name, deleted.string()));
                        }
                        client->onWatchedFileDeleted(deleted);
                    }
                }
                if (_logger.debug()) {
                    _logger.debug(fmt::format("InotifyManager::processEvents(): IN_DELETE event for {} named '{}'",
                                              (mask & IN_ISDIR) ? "directory" : "file", name));
                }
                // Counts for each client watching this directory, and a removed subdirectory
                // counts just like a file.
                for (auto it = _descriptorClients.equal_range(wd).first; it != _descriptorClients.equal_range(wd).second; ++it) {
                    if (_logger.debug()) {
                        _logger.debug(fmt::format("InotifyManager::processEvents(): Counting deletion for '{}'", it->second->_name));
                    }
                    ++it->second->_batchDeleteCount;
                }
            } else if (mask & IN_MOVED_TO) {
                // A rename within the watched tree gives a MOVED_FROM and a MOVED_TO; counting
                // only the second makes it one move.
                for (auto it = clientsOf.first; it != clientsOf.second; ++it) {
                    if (_logger.debug()) {
                        _logger.debug(fmt::format(
                            "InotifyManager::processEvents(): rcvd IN_MOVED_TO updating file move count for client('{}')",
                            it->second->_name));
                    }
                    ++it->second->_batchMoveCount;
                }
            } else if (mask & IN_MOVED_FROM) {
                if (_logger.debug()) {
                    _logger.debug(fmt::format("InotifyManager::processEvents(): Ignoring IN_MOVED_FROM event for wd={}", wd));
                }
            } else if (mask & IN_IGNORED) {
                if (_logger.debug()) _logger.debug(fmt::format("Watch removed by kernel for descriptor: {}", wd));
                // Invalidates `found` and the range in `clientsOf`, so nothing after this may use
                // them for the current event.
                eraseDescriptor(wd);
            } else if (_logger.debug()) {
                for (const WatchInfo& record : found->second) {
                    if (record.client == nullptr) continue;
                    _logger.debug(fmt::format("InotifyManager::processEvents(): Processing event type 0x{:x} for client('{}')",
                                              mask, record.client->_name));
                }
            }
        }
        // Runs once per batch, so 40 deletions read together reach a client as one
        // onFileDeleted(40). The set must not change during the walk; the methods that alter it
        // cannot be used from a callback.
        for (InotifyClient* client : _clients) {
            // Checked before the counts are delivered, so a removal asked for in onFileDeleted or
            // onMoveEvent is carried out at the end of the next batch.
            if (client->_removalDeferred) {
                if (_logger.debug()) _logger.debug(fmt::format("Processing deferred removal for client '{}'", client->_name));
                doRemoveWatch(client);
                client->_removalDeferred = false;
            }
            if (_logger.debug()) {
                if (client->_batchDeleteCount != 0) {
                    _logger.debug(fmt::format("InotifyManager::processEvents(): Sending batch delete count of {} to client('{}')",
                                              client->_batchDeleteCount, client->_name));
                }
                if (client->_batchMoveCount != 0) {
                    _logger.debug(fmt::format("InotifyManager::processEvents(): Sending batch move count of {} to client('{}')",
                                              client->_batchMoveCount, client->_name));
                }
            }
            if (client->_batchDeleteCount != 0) {
                client->onFileDeleted(client->_batchDeleteCount);
                // Cleared only after the call. If the callback throws, its count and those of the
                // clients after it stay and are added to the next batch.
                client->_batchDeleteCount = 0;
            }
            if (client->_batchMoveCount != 0) {
                client->onMoveEvent(client->_batchMoveCount);
                client->_batchMoveCount = 0;
            }
        }
    } catch (const std::exception& e) {
        _logger.critical(fmt::format("InotifyManager::processEvents(): Exception processing events: {}", e.what()));
    }
    // Reached after a caught exception too, and still under the lock, so the mark does not outlast
    // the batch.
    _processingThread.store(std::thread::id());
}

std::string InotifyManager::toString(const WatchInfo& info) const {
    std::string descriptors;
    for (std::size_t i = 0; i < info.watchDescriptors.size(); ++i) {
        if (i != 0) descriptors += ", ";
        descriptors += std::to_string(info.watchDescriptors[i]);
    }
    // Doubled braces print as single ones. A record without a client shows an empty name.
    return fmt::format(
        "WatchInfo {{\n  baseDirPath: {}\n  watchedFilePath: {}\n  client: {}\n  deletionCount: {}\n  moveCount: {}\n"
        "  isDirectory: {}\n  watchDescriptors: [{}]\n}}",
        info.baseDirPath.string(), info.watchedFilePath.string(), info.client ? info.client->_name : std::string(),
        info.deletionCount, info.moveCount, info.isDirectory ? "true" : "false", descriptors);
}

}  // namespace zeklog
