#pragma once

#include <ctime>
#include <mutex>
#include <string>

// A file beside the TOLK settings whose modification time moves, before a command answers, with
// every command that may have changed a setting. A program of this board that caches settings
// (the web back end) stats it to learn that its copies may be old, so a change on any terminal
// reaches it at once without one more read on its link.
class SettingsStamp {
  public:
    static SettingsStamp& instance();
    // The stamp of a TOLK settings file: its name with ".changed" in place of ".xml".
    static std::string pathFor(const std::string& tolkFile);

    // Makes the file afresh (empty) and holds it; false (with why) when it cannot.
    bool open(const std::string& path, std::string& why);
    void close();
    // Moves the file's modification time forward, by a nanosecond at least, so two changes within
    // one tick of the clock still differ. Nothing while no file is held.
    void touch();

    ~SettingsStamp();

  private:
    SettingsStamp() = default;
    std::mutex _mutex;
    int _fd = -1;
    timespec _last{};
};
