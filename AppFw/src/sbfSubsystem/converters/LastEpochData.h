#pragma once

#include <mutex>

#include <Poco/Timestamp.h>

#include "sbfSubsystem/converters/MeasEpochConvertedData.h"

// The last converted MeasEpoch record, from which other converters take the satellite order.
class LastEpochData {
  public:
    static LastEpochData& getInstance();

    // A copy of the last record's "SI" builder; an empty "SI" (numSats 0) before the first epoch.
    TOLK::SatDataType<unsigned char>::SatDataZekMsgType getMeasEpochSatIndexSatData() const;
    // The same copied into `into`, whose buffers serve every epoch.
    void getMeasEpochSatIndexSatData(TOLK::SatDataType<unsigned char>::SatDataZekMsgType& into) const;
    // Replaces the stored record by a copy of `record` (its "SI").
    void setMeasEpochData(const TOLK::MeasEpochConvertedData& record);

    // Written by the receiver-time converter without the lock; nothing reads it back.
    Poco::Timestamp _epochTime;

  private:
    LastEpochData() = default;

    // Only the "SI" builder is ever read back; it is copied into the same buffers every epoch.
    TOLK::SatDataType<unsigned char>::SatDataZekMsgType _satIndex{TOLK::ZekMsgTypes::ZEK_SI, 0};
    mutable std::mutex _dataMutex;
};
