/*
 * Holds the shared behaviour of the external-source interfaces: the command delay timer, the
 * bounded identification texts and the buffer and delegate wiring of a messages controller. The
 * delay functions work together on _referenceTime, _commandDelay and _delayPending, while the text
 * setters all go through copyId.
 */
#include "imuSubsystem/hardware/xmexternalsource.h"

#include <cstring>

// Initialised at compile time, so an IMU object built before main can already copy it.
const char* const defaultImuStrId = "undefined";

// Pure virtual destructors still need a body, because the destructor of a derived class calls
// them.
XMExternalSourceApi::~XMExternalSourceApi() = default;
XMExternalSourceDelegateApi::~XMExternalSourceDelegateApi() = default;
XMImuApi::~XMImuApi() = default;
XMImuDelegateApi::~XMImuDelegateApi() = default;
XMWheelSensorApi::~XMWheelSensorApi() = default;
XMWheelSensorDelegateApi::~XMWheelSensorDelegateApi() = default;
XMNavigationSystemApi::~XMNavigationSystemApi() = default;
XMNavigationSystemDelegateApi::~XMNavigationSystemDelegateApi() = default;
XMMessagesControllerDelegate::~XMMessagesControllerDelegate() = default;
XMExternalSourcesControllerChannelDelegate::~XMExternalSourcesControllerChannelDelegate() = default;
XMMessagesController::~XMMessagesController() = default;

// Moves the reference only when it is unset (0) or ahead of now. With a reference of 5000 and now
// at 1200 it becomes 1200; otherwise the unsigned difference would wrap to a huge value and end
// the delay at once.
void XMExternalSourceApi::processRealTimeTickBackJump(unsigned int now) {
    if (_referenceTime == 0 || _referenceTime > now) {
        _referenceTime = now;
    }
}

// Arms the delay but leaves _referenceTime alone, so the wait counts from the reference already
// held.
void XMExternalSourceApi::setDelayInCommandProcessing(unsigned int delayMs) {
    _commandDelay = delayMs;
    _delayPending = true;
}

// The comparison is strict: with reference 1000 and delay 100, a pending delay still holds at 1100
// and ends at 1101. Once ended it stays off until it is armed again.
bool XMExternalSourceApi::isNeedToDelayCommandProcessing(unsigned int now) {
    if (now - _referenceTime > _commandDelay) {
        _delayPending = false;
        return false;
    }
    return _delayPending;
}

namespace {

// The field needs kImuStrIdLength + 1 bytes. A text of 60 characters is cut to 50 with the zero at
// index 50, and null gives an empty text.
void copyId(char* field, const char* text) {
    if (text == nullptr) {
        text = "";
    }
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(kImuStrIdLength) && text[n] != '\0') {
        ++n;
    }
    std::memcpy(field, text, n);
    field[n] = '\0';
}

}  // namespace

XMImuApi::XMImuApi() {
    copyId(_serialNumber, defaultImuStrId);
    copyId(_fwVersion, defaultImuStrId);
    copyId(_hwVersion, defaultImuStrId);
    copyId(_uid, defaultImuStrId);
}

const char* XMImuApi::getSerialNumber() const { return _serialNumber; }
const char* XMImuApi::getFwVersion() const { return _fwVersion; }
const char* XMImuApi::getHwVersion() const { return _hwVersion; }
const char* XMImuApi::getUID() const { return _uid; }
float XMImuApi::getOutputDataRateInHz() { return 1.0f; }
bool XMImuApi::isSensorPresented(XMImuSensorType) { return false; }
float XMImuApi::getSensorSampleRateInHz(XMImuSensorType) { return 1.0f; }
float XMImuApi::getSensorRange(XMImuSensorType) { return 1.0f; }
void XMImuApi::setSerialNumber(const char* text) { copyId(_serialNumber, text); }
void XMImuApi::setFwVersion(const char* text) { copyId(_fwVersion, text); }
void XMImuApi::setHwVersion(const char* text) { copyId(_hwVersion, text); }
void XMImuApi::setUID(const char* text) { copyId(_uid, text); }

// Keeps the pointers and sets the ring up on the input memory, so both buffers must outlive their
// use by the controller.
void XMMessagesController::connectInputAndOutputBuffers(unsigned char* input, int inputSize, unsigned char* output,
                                                        int outputSize) {
    _input = input;
    _inputSize = inputSize;
    _output = output;
    _outputSize = outputSize;
    initByteRoundBuf(&_inputRing, input, inputSize);
}

void XMMessagesController::connectDelegates(XMMessagesControllerDelegate* messagesDelegate,
                                            XMExternalSourceDelegateApi* sourceDelegate, XMImuDelegateApi* imuDelegate,
                                            XMNavigationSystemDelegateApi* navigationDelegate,
                                            XMWheelSensorDelegateApi* wheelDelegate) {
    _messagesDelegate = messagesDelegate;
    _sourceDelegate = sourceDelegate;
    _imuDelegate = imuDelegate;
    _navigationDelegate = navigationDelegate;
    _wheelDelegate = wheelDelegate;
}

// A limit of zero or less means no limit. With 300 bytes buffered, a limit of 100 gives 100, while
// 0 or 500 gives 300.
int XMMessagesController::getNumOfBytesToParse(int limit) const {
    const int available = get_num(&_inputRing);
    if (available == 0) {
        return 0;
    }
    if (limit > 0 && limit < available) {
        return limit;
    }
    return available;
}
