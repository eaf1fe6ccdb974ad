#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

class ConfigUtil;
class TermFeedbackIF;

// Registry of terminal names: maps each terminal name to the client that answers under it, and
// hands out the pool of TCP terminal names ("tcp_a" onward) to accepted connections.
// The registry does not own its clients.
class TermNames {
  public:
    TermNames() = default;
    // Fills the pool with one TCP terminal name per configured TCP port and sorts it. Runs once.
    void init();
    // The same, reading the given store.
    void init(ConfigUtil& config);

    // Hands out the smallest free pool name and registers the client under it; empty when none is free.
    std::string getName(TermFeedbackIF* client);
    // Registers the client under the requested name (any free name when empty); empty when refused.
    std::string getName(const std::string& name, TermFeedbackIF* client);
    // Whether getName would grant the name now (any free pool name when empty).
    bool available(const std::string& name);
    // Gives a name back when its terminal ends.
    void returnName(const std::string& name);
    // Registers a long-lived terminal under its fixed name; a name already registered keeps its client.
    void addSpecialClient(const std::string& name, TermFeedbackIF* client);
    // Withdraws a registration only while it still points to this client (an owner that ends).
    // The name is not given back to the pool: a connection may already hold it again.
    void removeClient(const std::string& name, const TermFeedbackIF* client);
    TermFeedbackIF* getClient(const std::string& name);
    // Runs f with the client registered under the name (null for none) under the registry's lock:
    // the client cannot withdraw meanwhile, so f may take what it keeps of it.
    template <class F>
    auto withClient(const std::string& name, F&& f) {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        auto it = _clients.find(name);
        return f(it == _clients.end() ? nullptr : it->second);
    }
    // Every registered client in the byte order of their names.
    std::vector<TermFeedbackIF*> getAllClients();
    // Every registered name, in byte order.
    std::vector<std::string> getAllNames();
    // Sorts the pool in descending order, so its last element is the smallest free name.
    void sort();

  private:
    std::recursive_mutex _lock;
    std::vector<std::string> _free;
    std::vector<std::string> _special;
    std::map<std::string, TermFeedbackIF*> _clients;
};
