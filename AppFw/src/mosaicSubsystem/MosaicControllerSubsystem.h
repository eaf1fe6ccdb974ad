#pragma once

#include "framework/BrandelSubsystem.h"
#include "framework/MainControllerIF.h"
#include "mosaicSubsystem/MosaicControllerIF.h"

// The command link to the GNSS module.
class MosaicControllerSubsystem : public BrandelSubsystem, public MosaicControllerIF {
public:
    explicit MosaicControllerSubsystem(MainControllerIF* mainController);
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool quiet) override;

    // Start-up probe: blocks until the module answers on its command port. 0 when it answered or
    // is absent, 4 when every try failed.
    static int WaitForMosaic();

private:
    MainControllerIF* _mainController;
    bool _mosaicPresent = true;
};
