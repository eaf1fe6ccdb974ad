/*
 * Builds the job command entries from their keys and refreshes or clears them together. The order
 * of the keys in the constructor fixes which text an index of operator[] reaches.
 */
#include "tolkInterpreter/CommandSet.h"

CommandSet::CommandSet(ConfigNotificationDispatcher& dispatcher) {
    for (const std::string_view key :
         {kParSessCmd0, kParSessCmd1, kParSessCmd2, kParSessCmd3, kParSessCmd4, kParSessCmd5, kParSessCmd6,
          kParSessCmd7, kParSessCmd8, kParSessCmd9, kParSessCmd10, kParSessCmd11, kParSessCmd12, kParSessCmd13,
          kParSessCmd14, kParSessCmd15}) {
        _entries.emplace_back(key, dispatcher);
    }
}

void CommandSet::update() {
    for (auto& e : _entries) {
        e.update();
    }
}

void CommandSet::resetToFactoryDefaults() {
    for (auto& e : _entries) {
        e.set("");
    }
}
