/*
 * Holds the last epoch's satellite order for the whole process: a setter stores it and two getters
 * hand out copies, all under one mutex, so no reader sees a half-written array.
 */
#include "sbfSubsystem/converters/LastEpochData.h"

LastEpochData& LastEpochData::getInstance() {
    static LastEpochData instance;
    return instance;
}

TOLK::SatDataType<unsigned char>::SatDataZekMsgType LastEpochData::getMeasEpochSatIndexSatData() const {
    std::lock_guard<std::mutex> lock(_dataMutex);
    return _satIndex;
}

void LastEpochData::getMeasEpochSatIndexSatData(TOLK::SatDataType<unsigned char>::SatDataZekMsgType& into) const {
    std::lock_guard<std::mutex> lock(_dataMutex);
    into = _satIndex;
}

void LastEpochData::setMeasEpochData(const TOLK::MeasEpochConvertedData& record) {
    std::lock_guard<std::mutex> lock(_dataMutex);
    _satIndex = record.msgSI;
}
