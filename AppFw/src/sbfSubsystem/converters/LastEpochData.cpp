#include "sbfSubsystem/converters/LastEpochData.h"

LastEpochData& LastEpochData::getInstance() {
    static LastEpochData instance;
    return instance;
}

TOLK::SatDataType<unsigned char>::SatDataZekMsgType LastEpochData::getMeasEpochSatIndexSatData() const {
    std::lock_guard<std::mutex> lock(_dataMutex);
    if (_measEpochData)
        return _measEpochData->msgSI;
    return {TOLK::ZekMsgTypes::ZEK_SI, 0};
}

void LastEpochData::setMeasEpochData(const TOLK::MeasEpochConvertedData& record) {
    auto copy = std::make_shared<TOLK::MeasEpochConvertedData>(record);
    std::lock_guard<std::mutex> lock(_dataMutex);
    _measEpochData = std::move(copy);
}
