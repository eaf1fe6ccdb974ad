#pragma once

#include <string>
#include <vector>

#include "notification/MsgSubscription.h"

// The GNSS module's command interface, as command handlers and subsystems use it.
// Results of sendMsg: 0 accepted (also: module absent, empty command), 1 refused ("$R?" or a
// bare prompt), 4 link down or broken, 10 reply time-out.
class MosaicControllerIF {
  public:
    // Result of queryIfFree when the link was busy and nothing was sent.
    static constexpr int kBusy = -1;

    virtual ~MosaicControllerIF() = default;
    // Sends one command line and collects the reply lines (prompt excluded). quiet keeps the
    // command's arguments and the reply (which echoes them) out of the log.
    virtual int sendMsg(const std::string& command, std::vector<std::string>& replies, bool quiet) = 0;
    // As sendMsg, but only on a free link: while another command's reply is owed or still
    // arriving nothing is sent and the result is kBusy, so that a miss is the module's own.
    virtual int queryIfFree(const std::string& command, std::vector<std::string>& replies, bool quiet) {
        return sendMsg(command, replies, quiet);
    }
    // The operations below are built on sendMsg by the module controller; test doubles that only
    // answer commands inherit these no-op forms.
    virtual int resetMosaic(const std::string& /*level*/) { return 0; }
    virtual int enableDisableMessages(const std::vector<MsgSubscription>& /*batch*/,
                                      const std::string& /*client*/) {
        return 0;
    }
    virtual int setMinInterval(int /*ms*/) { return 0; }
    virtual int setRTCMv2Enabled(bool /*on*/) { return 0; }
    virtual int setRTCMv3Enabled(bool /*on*/) { return 0; }
};
