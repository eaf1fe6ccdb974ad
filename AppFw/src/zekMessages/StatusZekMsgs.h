#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sbf/Sbf.h>

// Front-end state of the GNSS module: "XX" (text) and "xx" (binary) from ReceiverStatus 2.1 and
// QualityInd 1.0, "X1" (text) from RFStatus 1.0. The blocks are read field by field within their
// views, header included in the offsets.
namespace TOLK {

struct AGCState_2_1_t {
    std::uint8_t frontEndId = 0;
    std::int8_t gain = 0;
    std::uint8_t sampleVar = 0;
    std::uint8_t blanking = 0;
};

class XXZekMsg {
  public:
    using eAllAGCchan = std::uint8_t;  // low 5 bits of the front-end identifier
    using UptimeText = std::function<std::string()>;

    // The uptime text comes from the configuration store unless given.
    explicit XXZekMsg(UptimeText uptime = {});
    virtual ~XXZekMsg() = default;

    virtual bool generateZekMessage(const sbf::BlockView& status, const sbf::BlockView& quality);

    void putAGCStateInMap(const sbf::BlockView& status);
    void clearAGCStateInMap() { _agcHeld = 0; }
    void addQualityIndXX(const sbf::BlockView& quality);

    std::string zekMsg;
    std::uint8_t lastQuality = 0;

  protected:
    struct AgcEntry {
        std::uint8_t code;
        std::uint32_t level;
        std::int16_t gain;
    };
    // Entries in output order; empties the AGC map. Valid until the next call.
    const std::vector<AgcEntry>& takeAgcEntries();

    char _id[2] = {'X', 'X'};
    std::uint8_t _formatNumber = 4;
    std::uint8_t _textLengthExtra = 2;
    std::uint8_t _binaryLengthExtra = 0;
    // The AGC map by front-end code, a bit per code held: once a second on the converter thread,
    // so nothing here allocates after the first message.
    std::array<AGCState_2_1_t, 32> _agc{};
    std::uint32_t _agcHeld = 0;
    std::vector<AgcEntry> _entries;
    std::string _body;
    UptimeText _uptime;
};

class xxZekMsg : public XXZekMsg {
  public:
    explicit xxZekMsg(UptimeText uptime = {});
    bool generateZekMessage(const sbf::BlockView& status, const sbf::BlockView& quality) override;
};

class X1ZekMsg {
  public:
    bool generateZekMessage(const sbf::BlockView& rfStatus);

    std::string zekMsg;

  private:
    std::uint8_t _formatNumber = 0;
    std::uint8_t _textLengthExtra = 2;
};

}  // namespace TOLK
