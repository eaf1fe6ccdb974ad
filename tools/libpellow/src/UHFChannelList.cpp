#include "pellow/UHFChannelList.h"

#include <sstream>

namespace zek_util {

const std::string UHFChannelList::SPC_ROOT_PATH = "/uhfradio/";
const std::string UHFChannelList::SPC_CHANNEL_LIST = "channel_list";
const std::string UHFChannelList::R2C_CURRENT_CHANNEL_PATH = "r2c/current_channel";
const std::string UHFChannelList::UHF_CURRENT_CHANNEL_PATH = "current_channel";
const std::string UHFChannelList::SPC_PROTOCOL = "protocol";
const std::string UHFChannelList::SPC_FEC = "fec";
const std::string UHFChannelList::SPC_RX_ADDRESSING = "rx_addressing";
const std::string UHFChannelList::SPC_CORRECTION_TYPE = "correction_type";
const std::string UHFChannelList::DEFAULT_CHANNEL_LIST = "#1,464.550,12.5#2,464.500,12.5";
const std::string UHFChannelList::SPACING_KHZ_6_25_NAME = "6.25";
const std::string UHFChannelList::SPACING_KHZ_10_NAME = "10";
const std::string UHFChannelList::SPACING_KHZ_12_5_NAME = "12.5";
const std::string UHFChannelList::SPACING_KHZ_20_NAME = "20";
const std::string UHFChannelList::SPACING_KHZ_25_NAME = "25";

namespace {

std::vector<std::string> splitDroppingEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

}  // namespace

UHFChannelList::UHFChannelList() : channelListText(DEFAULT_CHANNEL_LIST), _spc(24) {}

std::string UHFChannelList::GetSPCPath(const std::string& name) {
    return SPC_ROOT_PATH + name;
}

void UHFChannelList::InitializeChannelList() {
    channels.clear();
    const std::string path = GetSPCPath(SPC_CHANNEL_LIST);
    std::string text;
    if (_spc.getPar(path, text) != 0) {
        text = DEFAULT_CHANNEL_LIST;
        _spc.setPar(path, text);
        _spc.commit();
    }
    channelListText = text;
    ParseChannelList(channels, channelListText);
}

void UHFChannelList::ParseChannelList(std::map<int, ChannelEntry>& list, const std::string& text) {
    for (const auto& record : splitDroppingEmpty(text, '#')) {
        const auto fields = splitDroppingEmpty(record, ',');
        if (fields.empty()) {
            continue;
        }
        const int number = std::stoi(fields[0]);
        if (fields.size() >= 3) {
            ChannelEntry& entry = list[number];
            entry.frequency = fields[1];
            entry.spacing = fields[2];
        }
    }
}

bool UHFChannelList::AddChannel(int number, const std::string& frequency, const std::string& spacing) {
    if (spacing != SPACING_KHZ_6_25_NAME && spacing != SPACING_KHZ_10_NAME &&
        spacing != SPACING_KHZ_12_5_NAME && spacing != SPACING_KHZ_20_NAME &&
        spacing != SPACING_KHZ_25_NAME) {
        return false;
    }
    const auto found = channels.find(number);
    if (found != channels.end() && found->second.frequency == frequency && found->second.spacing == spacing) {
        return true;
    }
    if (channels.size() >= kMaxChannels) {
        return false;
    }
    channels[number] = ChannelEntry{frequency, spacing};
    SaveChannelList();
    return true;
}

bool UHFChannelList::DeleteChannel(int number) {
    if (channels.erase(number) == 0) {
        return false;
    }
    SaveChannelList();
    return true;
}

bool UHFChannelList::SaveChannelList() {
    return SaveChannelListToSPC();
}

bool UHFChannelList::SaveChannelListToSPC() {
    std::ostringstream text;
    std::size_t records = 0;
    for (const auto& [number, entry] : channels) {
        if (records == kMaxSavedRecords) {
            break;
        }
        text << '#' << number << ',' << entry.frequency << ',' << entry.spacing;
        ++records;
    }
    channelListText = text.str();
    _spc.setPar(GetSPCPath(SPC_CHANNEL_LIST), channelListText);
    _spc.commit();
    return true;
}

std::vector<int> UHFChannelList::GetCurrentChannels() {
    std::vector<int> current;
    for (const auto& name : {R2C_CURRENT_CHANNEL_PATH, UHF_CURRENT_CHANNEL_PATH}) {
        int value = 0;
        if (_spc.getPar(GetSPCPath(name), &value) == 0) {
            current.push_back(value);
        }
    }
    return current;
}

}  // namespace zek_util
