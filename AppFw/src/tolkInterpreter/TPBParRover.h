#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tolk::remote::print {

// What the rover has received about its base, shown under /par/rover. The SBF converters write
// these; the print nodes read them, each under its own mutex.
class TPBParRover {
  public:
    // Antenna descriptor of the last RTCM 1033 (made safe for the terminal and the web parser).
    static std::string RTCMAntennaID;
    static std::mutex RTCMAntennaID_mutex;
    // Receiver maker label of the last RTCM 1033, in double quotes.
    static std::string RTCMReceiverType;
    static std::mutex RTCMReceiverType_mutex;
};

}  // namespace tolk::remote::print
