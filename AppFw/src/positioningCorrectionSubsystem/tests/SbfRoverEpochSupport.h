#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"
#include "sbf/Sbf.h"
#include "SbfEpochBlocks.h"

namespace roverepoch {

// The folder outlives the store, which writes its file back when it ends.
struct StoreFolder {
    testsupport::TempDir dir{"roverepoch"};
};

// A configuration store of its own holding the TOLK keys given.
class Store : private StoreFolder, public ConfigUtil {
  public:
    explicit Store(const std::string& tolkBody) {
        testsupport::writeFile(path(), "<config>" + tolkBody + "</config>");
        loaded = TolkInitialize(path()) == 0;
    }
    std::string path(const std::string& name = "TolkConfig.xml") const { return dir / name; }
    bool loaded = false;
};

class LineChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(msg.getText());
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(m);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

}  // namespace roverepoch
