#pragma once

#include <string>
#include <utility>

#include <Poco/Notification.h>

// Base of the notifications posted on the system centre (eMsgType::SYSTEM).
class SysNotification : public Poco::Notification {
public:
    SysNotification() = default;

protected:
    ~SysNotification() override = default;
};

// Asks subsystems to re-read their settings; carries the key or key prefix that changed,
// empty when everything is to be re-read.
class SysReinitNotification : public SysNotification {
public:
    explicit SysReinitNotification(std::string key) : _key(std::move(key)) {}
    const std::string& getKey() const { return _key; }

protected:
    ~SysReinitNotification() override = default;

private:
    std::string _key;
};
