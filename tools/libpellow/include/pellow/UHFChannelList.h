#pragma once

#include <map>
#include <string>
#include <vector>

#include "spc/SpcLib.h"

namespace zek_util {

// Frequency in MHz and channel spacing in kHz, both as the text the list holds.
struct ChannelEntry {
    std::string frequency;
    std::string spacing;
};

// The UHF radio's channel list, kept in the parameter store as "#<number>,<frequency>,<spacing>"
// records in ascending channel order.
class UHFChannelList {
  public:
    static const std::string SPC_ROOT_PATH;
    static const std::string SPC_CHANNEL_LIST;
    static const std::string R2C_CURRENT_CHANNEL_PATH;
    static const std::string UHF_CURRENT_CHANNEL_PATH;
    static const std::string SPC_PROTOCOL;
    static const std::string SPC_FEC;
    static const std::string SPC_RX_ADDRESSING;
    static const std::string SPC_CORRECTION_TYPE;
    static const std::string DEFAULT_CHANNEL_LIST;
    static const std::string SPACING_KHZ_6_25_NAME;
    static const std::string SPACING_KHZ_10_NAME;
    static const std::string SPACING_KHZ_12_5_NAME;
    static const std::string SPACING_KHZ_20_NAME;
    static const std::string SPACING_KHZ_25_NAME;

    // Adding stops at this many channels; a save writes one more record at most.
    static constexpr std::size_t kMaxChannels = 1200;
    static constexpr std::size_t kMaxSavedRecords = 1201;

    UHFChannelList();

    static std::string GetSPCPath(const std::string& name);

    // Reads the list from the store, writing the default list first when the store has none.
    // A record whose number is not a number throws std::invalid_argument or std::out_of_range.
    void InitializeChannelList();
    void ParseChannelList(std::map<int, ChannelEntry>& channels, const std::string& text);
    bool AddChannel(int number, const std::string& frequency, const std::string& spacing);
    bool DeleteChannel(int number);
    bool SaveChannelList();
    bool SaveChannelListToSPC();
    // The radio-to-controller and the radio's current channel, each only when stored.
    std::vector<int> GetCurrentChannels();

    std::map<int, ChannelEntry> channels;
    std::string channelListText;

  private:
    cSpcLib _spc;
};

}  // namespace zek_util
