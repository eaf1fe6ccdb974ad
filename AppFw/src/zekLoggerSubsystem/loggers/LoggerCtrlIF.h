#pragma once

namespace zeklog {

// The control of a logger that the logging subsystem keeps in its list: a suspension bracket
// around changes (new settings, files removed) during which the logger writes nothing.
class LoggerCtrlIF {
  public:
    virtual ~LoggerCtrlIF() = default;
    // Both calls come from one thread; a suspension lasts until the matching resume.
    virtual void _suspend() = 0;
    virtual void _resume() = 0;
};

}  // namespace zeklog
