#pragma once

#include <string>

namespace Poco {
class Logger;
}

// printf-style formatting into a new string, cut to its first 511 characters.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text logger of the IMU library with class-wide state only, bound to one named debug logger by
// initialize(). Before that every line goes to the standard output, so nothing written at start-up
// is lost. The members are written once, by the IMU driver's constructor before the library's tasks
// start, and only read afterwards.
template <class Which>
class XmClassLogger {
  public:
    static bool isInitialized() { return _initialized; }
    static void information(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    static void warning(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    static void error(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE());

  protected:
    static void bind(const char* loggerName, const char* greeting);
    static bool _initialized;
    static Poco::Logger* _plog;
};

// Navigation engine, IMU controller and task code: "ImuXmLogger".
class XmLogger : public XmClassLogger<XmLogger> {
  public:
    static void initialize() { bind("ImuXmLogger", "XmLogger initialized"); }
};

// Dynamic-tilt and calibration code: "ImuDtLogger".
class DtLogger : public XmClassLogger<DtLogger> {
  public:
    static void initialize() { bind("ImuDtLogger", "DtLogger initialized"); }
};

extern template class XmClassLogger<XmLogger>;
extern template class XmClassLogger<DtLogger>;
