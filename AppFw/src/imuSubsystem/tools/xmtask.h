#pragma once

#include <Poco/Semaphore.h>
#include <Poco/Thread.h>

// The library's thread: named, with a stack size and a priority on the scale 1 (highest) to 100,
// mapped onto the SCHED_RR range. The body runs only after start() has finished.
class XMTask {
public:
    using Body = void (*)(void*);

    XMTask();
    XMTask(const char* name, unsigned int stackSize, int priority, Body body, void* arg);
    ~XMTask() = default;
    XMTask(const XMTask&) = delete;
    XMTask& operator=(const XMTask&) = delete;

    void init(const char* name, unsigned int stackSize, int priority, Body body, void* arg);
    void start();
    bool setPriority(int priority);
    int getPriority() const { return _priority; }
    bool setPriorityByNativePriority(int native);
    int getTaskNativePriority() const;
    unsigned int getStackSize() const { return _stackSize; }
    void suspend() {}
    void resume() {}
    static void sleep(unsigned int milliseconds);

    bool isStarted() const { return _started != 0; }
    int nativeMin() const { return _min; }
    int nativeMax() const { return _max; }
    int toNative(int logical) const;
    int toLogical(int native) const;

private:
    static void taskWrapFunction(void* self);

    Poco::Thread _thread;
    const char* _name = nullptr;
    unsigned int _stackSize = 0;
    int _priority = 0;
    Body _body = nullptr;
    void* _arg = nullptr;
    unsigned char _initialized = 0;
    unsigned char _started = 0;
    int _min = 0;
    int _max = 10;
    int _inversion = 1;
    Poco::Semaphore _startSem;
};
