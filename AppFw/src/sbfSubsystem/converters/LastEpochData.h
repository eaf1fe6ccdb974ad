#pragma once

#include <memory>
#include <mutex>

#include <Poco/Timestamp.h>

#include "sbfSubsystem/converters/MeasEpochConvertedData.h"

// The last converted MeasEpoch record, from which other converters take the satellite order.
class LastEpochData {
  public:
    static LastEpochData& getInstance();

    // A copy of the last record's "SI" builder; an empty "SI" (numSats 0) before the first epoch.
    TOLK::SatDataType<unsigned char>::SatDataZekMsgType getMeasEpochSatIndexSatData() const;
    // Replaces the stored record by a copy of `record`.
    void setMeasEpochData(const TOLK::MeasEpochConvertedData& record);

    // Written by the receiver-time converter without the lock; nothing reads it back.
    Poco::Timestamp _epochTime;

  private:
    LastEpochData() = default;

    std::shared_ptr<TOLK::MeasEpochConvertedData> _measEpochData;
    mutable std::mutex _dataMutex;
};
