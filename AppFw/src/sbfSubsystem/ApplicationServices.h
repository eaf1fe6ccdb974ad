#pragma once

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

// The first subsystem of the running application that offers interface T; null when none, or
// when no application runs (a test rig, which sets the service by hand).
template <class T>
T* findApplicationService() {
    try {
        for (auto& subsystem : Poco::Util::Application::instance().subsystems())
            if (auto* service = dynamic_cast<T*>(subsystem.get()))
                return service;
    } catch (const Poco::Exception&) {
    }
    return nullptr;
}
