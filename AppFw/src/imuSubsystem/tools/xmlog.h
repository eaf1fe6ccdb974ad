#pragma once

#include <string>

namespace Poco {
class Logger;
}

// printf-style formatting into a new string, cut to its first 511 characters.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Navigation engine, IMU controller and task code: the named logger "ImuXmLogger". Before
// initialize() every line goes to the standard output, so nothing written at start-up is lost.
class XmLogger {
  public:
    static void initialize();
    static bool isInitialized() { return _initialized; }
    static void information(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    static void warning(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    static void error(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());

  private:
    // Written once by the IMU driver's constructor before the library's tasks start; read afterwards.
    static bool _initialized;
    static Poco::Logger* _plog;
};

// Dynamic-tilt and calibration code: the named logger "ImuDtLogger".
class DtLogger {
  public:
    static void initialize();
    static bool isInitialized() { return _initialized; }
    static void information(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    static void warning(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    static void error(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());

  private:
    static bool _initialized;
    static Poco::Logger* _plog;
};
