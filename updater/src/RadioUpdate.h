#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Progress.h"

// The UHF radio modem's firmware: the model comes from the hardware identity's product file, the
// image for it is loaded by the outside loader radio_update while its output shows the progress.
namespace quor {

// What the sequence gives the radio step.
struct RadioUpdateArgs {
    std::string device;  // the modem's serial device as given ("/dev/ttyS3"), a board path
    std::string file;    // the package path; the written image once there is one
    std::shared_ptr<AbstractReporter> reporter;
    std::uint32_t total = 0;
    std::uint32_t received = 0;  // the sequence's count; this step adds to it
    ProgressFile* progress = nullptr;
    int boardRevision = 1;
    std::string moduleName;
};

// Package key of a radio model ("SATEL TR9" -> "info.radio_fw_Satel_TR9"); empty for others.
std::string radioPackageKey(const std::string& model);

// "peripheral"."radio" of the product file named after "barcode --hwid"; empty when there is none.
std::string getRadioModel(AbstractReporter& reporter);

// -1 on failure, else the new received count for the sequence.
std::int64_t updateRadio(RadioUpdateArgs args);

// One radio update as attempts of power cycle, command mode and loader run.
class RadioUpdater {
public:
    explicit RadioUpdater(const RadioUpdateArgs& args);
    // One attempt with the loader at `program`; 0 when it failed, else the received count reached.
    std::uint32_t run(const std::string& program);

private:
    void powerCycle();
    bool commandMode();
    // Follows the loader's output until its success text, silence or the end of its output.
    bool follow(int fd, std::uint32_t size, std::uint32_t& count);
    // The held count plus `percent` of the image.
    std::uint32_t countAt(std::uint32_t percent, std::uint32_t size) const;

    RadioUpdateArgs _args;
    std::uint32_t _base;
};

}  // namespace quor
