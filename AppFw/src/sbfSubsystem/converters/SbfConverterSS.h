#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/NavigationStatus.h"
#include "sbfSubsystem/converters/SatDataZekMsg.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "util/StretchedLine.h"

// "SS": one navigation status byte per satellite of the last measurement epoch, in its order,
// and the solution type; from ChannelStatus and PVTCartesian of one epoch.
class SbfConverterSS : public SbfConverter {
  public:
    SbfConverterSS();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);
    // False for a refused block (another number or revision, too short, sub-block lengths too
    // short for their fields); the converter's data is then left as it was.
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    bool convertChannelStatusBlock(const sbf::BlockView& block);
    void publishZekMessage();
    void reset();

    // Satellite name ("G05", "R12", "S133") of a receiver satellite index; empty for none.
    static std::string satelliteName(std::uint8_t usi);

    const TOLK::NavStatusZekMsg& message() const { return _navStatusMsg; }

  private:
    // A satellite's status texts: system, name, then its signal fields. Fixed room and short
    // texts, so the rows of an epoch need no allocation.
    class Row {
      public:
        Row() = default;
        explicit Row(std::string system) { push_back(std::move(system)); }
        void push_back(std::string text) {
            if (_size < _texts.size())
                _texts[_size++] = std::move(text);
        }
        void clear() { _size = 0; }
        // Copies the texts in use into this row's own strings, whose room serves every epoch.
        void assignFrom(const Row& other) {
            for (std::size_t i = 0; i < other._size; ++i)
                _texts[i] = other._texts[i];
            _size = other._size;
        }
        std::size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        const std::string& operator[](std::size_t i) const { return _texts[i]; }

      private:
        std::array<std::string, 10> _texts;
        std::size_t _size = 0;
    };
    void fillStatusRow(Row& row, std::uint8_t usi, std::uint16_t pvtStatus);
    // Rows kept between epochs: `count` of them, each emptied.
    static void renewRows(std::vector<Row>& rows, std::size_t count);
    std::uint8_t statusOf(std::size_t k);

    NavigationStatus _navigationStatus;
    Poco::Logger& _logger;
    SbfEpochTags<2> _tags;  // PVTCartesian, ChannelStatus
    TOLK::NavStatusZekMsg _navStatusMsg;
    bool _dataAvailable = false;
    // In a stretch of epochs without satellites, whose warnings were given at its start.
    StretchedLine _noSatellites = sbfepoch::noSatellitesLine();
    std::shared_ptr<TOLK::ChannelStatusConvertedData> _satData;
    std::shared_ptr<TOLK::ChannelStatusConvertedData> _channelStatusData;
    std::vector<std::uint16_t> _channelStatusHealth;
    std::vector<std::uint16_t> _health;
    std::vector<Row> _channelStatusRows;
    std::vector<Row> _rows;
    std::unordered_map<std::uint8_t, bool> _engineSatUsage;
    int _elevationMask = 5;
    ConfigUtil::Cached<int> _elevationSetting;
    // The last MeasEpoch's satellite order, copied into the same buffers every block.
    TOLK::SatDataType<unsigned char>::SatDataZekMsgType _order{TOLK::ZekMsgTypes::ZEK_SI, 0};
    sbfepoch::ChannelStatusLayout _layout;  // of the last ChannelStatus, kept for its room
};
