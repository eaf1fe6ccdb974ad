#pragma once

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

namespace tolk {

// The application's registered subsystem of type T; null when none is (or no application runs).
template <class T>
T* registeredSubsystem() {
    try {
        for (auto& subsystem : Poco::Util::Application::instance().subsystems()) {
            if (auto* found = dynamic_cast<T*>(subsystem.get())) {
                return found;
            }
        }
    } catch (const Poco::Exception&) {
        // no application: nothing registered
    }
    return nullptr;
}

}  // namespace tolk
