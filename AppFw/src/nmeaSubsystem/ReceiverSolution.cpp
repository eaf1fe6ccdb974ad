#include "nmeaSubsystem/ReceiverSolution.h"

#include <mutex>

namespace {

class NoSolution : public ReceiverSolutionIF {
  public:
    double getLat() const override { return 0; }
    double getLon() const override { return 0; }
    double getAlt() const override { return 0; }
    unsigned getNumberSV() const override { return 0; }
    unsigned getSolutionType() const override { return 0; }
    float getSOG() const override { return 0; }
    std::string getNMEAModeIndicator() const override { return "N"; }
    float getHdop() const override { return 0; }
};

std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ReceiverSolutionIF>& source() {
    static std::shared_ptr<ReceiverSolutionIF> s = std::make_shared<NoSolution>();
    return s;
}

}  // namespace

std::shared_ptr<ReceiverSolutionIF> receiverSolution() {
    std::lock_guard lock(sourceMutex());
    return source();
}

void setReceiverSolution(std::shared_ptr<ReceiverSolutionIF> s) {
    std::lock_guard lock(sourceMutex());
    source() = s ? std::move(s) : std::make_shared<NoSolution>();
}
