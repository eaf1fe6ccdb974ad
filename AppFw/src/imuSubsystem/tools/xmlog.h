#pragma once

#include <string>

namespace Poco {
class Logger;
}

// printf-style formatting into a new string, cut to its first 511 characters.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One text logger of the IMU library, bound to a named debug logger. Before initialize() every line
// goes to the standard output.
class XmTextLogger {
public:
    XmTextLogger(const char* loggerName, const char* greeting) : _name(loggerName), _greeting(greeting) {}
    void initialize();
    bool isInitialized() const { return _initialized; }
    void information(const std::string& text) const;
    void warning(const std::string& text) const;
    void error(const std::string& text) const;

private:
    void write(int priority, const std::string& text) const;
    const char* _name;
    const char* _greeting;
    Poco::Logger* _plog = nullptr;
    bool _initialized = false;
};

// Navigation engine, IMU controller and task code: "ImuXmLogger".
class XmLogger {
public:
    static void initialize() { instance().initialize(); }
    static bool isInitialized() { return instance().isInitialized(); }
    static void information(const std::string& text) { instance().information(text); }
    static void warning(const std::string& text) { instance().warning(text); }
    static void error(const std::string& text) { instance().error(text); }

private:
    static XmTextLogger& instance();
};

// Dynamic-tilt and calibration code: "ImuDtLogger".
class DtLogger {
public:
    static void initialize() { instance().initialize(); }
    static bool isInitialized() { return instance().isInitialized(); }
    static void information(const std::string& text) { instance().information(text); }
    static void warning(const std::string& text) { instance().warning(text); }
    static void error(const std::string& text) { instance().error(text); }

private:
    static XmTextLogger& instance();
};
