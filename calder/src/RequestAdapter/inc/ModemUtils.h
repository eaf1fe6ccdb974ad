// Modem configuration files (MCF): the channel lists and call sign of an uploaded XML file as
// the radio commands that load them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most channels calder takes in a channel file (all its lists together) and reads of a radio's
// list: radio.max_channels, 100 unless set (the radios it drives number their channels with two
// digits), at most kMaxRadioChannelsSetting.
constexpr std::size_t kDefaultMaxRadioChannels = 100;
constexpr std::size_t kMaxRadioChannelsSetting = 1000;
std::size_t maxRadioChannels();
// The largest channel file taken: room for the channels with comments and white space.
constexpr std::uint64_t kMaxMcfBytes = 262144;

// The commands in sending order, each ending in "\r\n"; empty when the file cannot be used.
// channels, when given: the channels the file's lists hold, those skipped not counted.
std::vector<std::string> getLoadMcfCmds(const std::string& path, const std::string& model,
                                        std::size_t* channels = nullptr);
// Whether the command is the call-sign setting, whose answer is not checked.
bool isCallSignCMD(const std::string& command);
