#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"

// A fresh notification centre of one kind with a recorder on it: what was posted, type and text,
// from any thread.
template <class N, eMsgType Centre>
struct CentreRecorder {
    CentreRecorder() {
        ConfigUtil::getInstance().setNotificationCenter(Centre, centre);
        centre->addObserver(observer);
    }
    ~CentreRecorder() { centre->removeObserver(observer); }
    void on(const Poco::AutoPtr<N>& n) {
        std::lock_guard lock(mutex);
        posted.emplace_back(n->getType(), n->getMessage());
    }
    std::vector<std::pair<int, std::string>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(posted, {});
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> posted;
    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();
    Poco::NObserver<CentreRecorder, N> observer{*this, &CentreRecorder::on};
};
