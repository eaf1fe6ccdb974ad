#pragma once

#include <Poco/Util/Application.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/Subsystem.h>

// Every long-lived component of Brandel. The controller constructs, registers, initialises and
// starts them in one fixed order; stop() is only used before a reset of the GNSS module.
class BrandelSubsystem : public Poco::Util::Subsystem {
public:
    const char* name() const override = 0;
    void initialize(Poco::Util::Application& app) override = 0;
    void uninitialize() override = 0;
    // Settings change at run time through re-initialisation notifications, never by a
    // framework-driven uninitialise and initialise cycle.
    void reinitialize(Poco::Util::Application& app) override;
    void defineOptions(Poco::Util::OptionSet& options) override { Poco::Util::Subsystem::defineOptions(options); }

    virtual void start();
    virtual void stop();

protected:
    // Reference-counted: the framework's subsystem list owns every registered subsystem.
    ~BrandelSubsystem() override = default;
};
