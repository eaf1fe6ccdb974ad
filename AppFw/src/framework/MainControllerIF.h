#pragma once

// The controller as subsystems see it; found with a dynamic cast of the application instance.
class MainControllerIF {
public:
    virtual ~MainControllerIF() = default;
    // Stops the subsystems that live on the GNSS module's data, before the module is reset.
    virtual void stopComponents() = 0;
    // False until every subsystem has been started; callable from any thread.
    virtual bool isRunning() = 0;
};
