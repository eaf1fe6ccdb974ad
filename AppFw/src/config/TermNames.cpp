/*
 * Hands out terminal names and finds the client behind each. init has to fill the pool before a
 * pool name can be given. getName then takes a name out of _free and enters its client in
 * _clients, and returnName reverses this. A requested name from outside the pool is also listed in
 * _special, which tells returnName to drop it instead of adding it to the pool. Clients are plain
 * pointers, so each must be withdrawn before it is destroyed.
 */
#include "config/TermNames.h"

#include <algorithm>
#include <functional>

#include "config/ConfigUtil.h"

namespace {
// ConnectionPORTS numbers TCP terminals "tcp_a" to "tcp_j" only.
constexpr int kMaxTcpTerminals = 10;

bool eraseName(std::vector<std::string>& list, const std::string& name) {
    auto it = std::find(list.begin(), list.end(), name);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}
}  // namespace

void TermNames::init() {
    init(ConfigUtil::getInstance());
}

void TermNames::init(ConfigUtil& config) {
    // The same default as the main TCP server's connection limit, so a missing key does not
    // refuse every connection.
    int tcpPorts = 5;
    config.getInt("velcor_config.tcp_ports", tcpPorts);
    // A larger setting is cut to ten names, "tcp_a" to "tcp_j"; zero or less leaves the pool
    // empty.
    for (int i = 0; i < tcpPorts && i < kMaxTcpTerminals; ++i) {
        _free.push_back(std::string("tcp_") + static_cast<char>('a' + i));
    }
    sort();
}

std::string TermNames::getName(TermFeedbackIF* client) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_free.empty()) {
        return {};
    }
    // The pool is sorted in descending order, so its back is the smallest name and is removed
    // without moving the others.
    std::string name = _free.back();
    _free.pop_back();
    _clients[name] = client;
    return name;
}

std::string TermNames::getName(const std::string& name, TermFeedbackIF* client) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (name.empty()) {
        // This calls the other getName with the lock already held, which is why the mutex is
        // recursive.
        return getName(client);
    }
    if (eraseName(_free, name)) {
        _clients[name] = client;
        return name;
    }
    // A name that is not free but has a client is in use, and the empty result refuses it.
    if (_clients.count(name) != 0) {
        return {};
    }
    _clients[name] = client;
    _special.push_back(name);
    return name;
}

bool TermNames::available(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (name.empty()) {
        return !_free.empty();
    }
    return std::find(_free.begin(), _free.end(), name) != _free.end() || _clients.count(name) == 0;
}

void TermNames::returnName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (eraseName(_special, name)) {
        _clients.erase(name);
        return;
    }
    // A name given back twice must not enter the pool twice, or two connections could get it.
    if (std::find(_free.begin(), _free.end(), name) != _free.end()) {
        return;
    }
    _free.push_back(name);
    _clients.erase(name);
    sort();
}

void TermNames::addSpecialClient(const std::string& name, TermFeedbackIF* client) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_clients.count(name) != 0) {
        return;
    }
    _special.push_back(name);
    _clients[name] = client;
}

void TermNames::removeClient(const std::string& name, const TermFeedbackIF* client) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    auto it = _clients.find(name);
    if (it == _clients.end() || it->second != client) {
        // The name may have passed to another client since; comparing the pointers keeps an old
        // owner from withdrawing the new one.
        return;
    }
    _clients.erase(it);
    eraseName(_special, name);
}

TermFeedbackIF* TermNames::getClient(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    auto it = _clients.find(name);
    return it == _clients.end() ? nullptr : it->second;
}

std::vector<TermFeedbackIF*> TermNames::getAllClients() {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    std::vector<TermFeedbackIF*> clients;
    clients.reserve(_clients.size());
    for (const auto& entry : _clients) {
        clients.push_back(entry.second);
    }
    return clients;
}

std::vector<std::string> TermNames::getAllNames() {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    std::vector<std::string> names;
    names.reserve(_clients.size());
    for (const auto& entry : _clients) {
        names.push_back(entry.first);
    }
    return names;
}

void TermNames::sort() {
    std::sort(_free.begin(), _free.end(), std::greater<>());
}
