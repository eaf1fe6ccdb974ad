#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SatDataZekMsg.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"

// ChannelStatus (4013) -> "EL" and "AZ" in the satellite order of the last MeasEpoch, and "GT".
class SbfConverterFromChannelStatus : public SbfConverter {
  public:
    SbfConverterFromChannelStatus();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);

  private:
    // False for a refused block; one of another revision counts as a block without satellites.
    bool convertChannelRecord(const sbf::BlockView& block);
    void buildOutputRecord(const TOLK::SatDataType<unsigned char>::SatDataZekMsgType& order);

    Poco::Logger& _logger;
    std::shared_ptr<TOLK::ChannelStatusConvertedData> _channelData;
    std::shared_ptr<TOLK::ChannelStatusConvertedData> _outputData;
    TOLK::GPSTimeZekMsg _gtMsg;
    // The last MeasEpoch's satellite order, copied into the same buffers every block.
    TOLK::SatDataType<unsigned char>::SatDataZekMsgType _order{TOLK::ZekMsgTypes::ZEK_SI, 0};
    sbfepoch::ChannelStatusLayout _layout;  // of the last ChannelStatus, kept for its room
    StretchedLine _noSatellites = sbfepoch::noSatellitesLine();
};
