#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>

// Sensor kinds of the stored user biases.
enum XMImuSensorType : std::int32_t {
    kXMImuSensorType_Gyro = 0,
    kXMImuSensorType_Acc = 1,
    kXMImuSensorType_Incl = 2,
};

// The GNSS epoch the host hands to the library.
struct XMApiGnssData {
    std::uint32_t timeReq = 0;  // GNSS time of the epoch, ms of the week
    std::int32_t gnssTime = 0;
    double pos[3] = {0, 0, 0};  // ECEF antenna phase centre, m
    float vel[3] = {0, 0, 0};
    float posSigma[3] = {1000.0f, 1000.0f, 1000.0f};
    float velSigma[3] = {1000.0f, 1000.0f, 1000.0f};
    std::uint8_t solutionType = 0;  // 0: no usable solution, 4: RTK fixed
    std::uint8_t solutionValid = 0;

    void reset();
};

// Auxiliary integrated solution the host may output.
struct XMApiAuxIntegratedSolutionForOutput {
    std::uint32_t time = 0;
    std::uint32_t gnssRecency = 0;
    std::uint8_t substitution1 = 0;
    std::uint8_t substitution2 = 0;
    double ecefPos[3] = {0, 0, 0};
    double ecefVel[3] = {0, 0, 0};
    double llh[3] = {0, 0, 0};
    double enuVel[3] = {0, 0, 0};
    // north, east, horizontal, vertical, 3-D position; horizontal, vertical, 3-D velocity
    float rms[8] = {1000.0f, 1000.0f, 1000.0f, 1000.0f, 1000.0f, 1000.0f, 1000.0f, 1000.0f};

    void reset();
};

// Visor solution of the visor hook.
struct ApiVisorSolution {
    std::uint32_t time = 0;
    double heading = 0;
    double inclination = 0;
    double headingRms = 0;
    double inclinationRms = 0;
    std::uint8_t valid = 0;

    void init();
};

// Host callbacks; each setter replaces its slot as a whole.
void setGetTimeCallback(std::function<unsigned int()> cb);
void setGetTimeReqCallback(std::function<unsigned int()> cb);
void setGetPosMsIntCallback(std::function<int()> cb);
void setGetGnssDataCallback(std::function<void(XMApiGnssData&)> cb);
void setGetLeverArmCallback(std::function<bool(double*)> cb);
void setSendImuDataCallback(std::function<void(unsigned char*, int)> cb);
void setSaveImuCalibPspCallback(std::function<bool(const void*, unsigned int)> cb);
void setGetImuCalibPspCallback(std::function<unsigned int(void*, unsigned int)> cb);
void setSaveImuSensorBiasesCallback(std::function<bool(XMImuSensorType, const double*)> cb);
void setGetImuSensorBiasesCallback(std::function<bool(XMImuSensorType, double*)> cb);

// Library-side callers: an empty slot logs its message and returns the default.
unsigned int xmGetTime();
unsigned int xmGetTimeReq();
int xmGetPosMsInt();
void xmGetApiGnssData(XMApiGnssData& data);
bool xmGetImuReceiverLeverArmIfAvailable(double* leverArm);
void xmSendDataToImu(unsigned char* data, int length);
bool xmSaveImuCalibrationPassport(const void* data, unsigned int size);
unsigned int xmGetImuCalibrationPassport(void* buffer, unsigned int capacity);
bool xmSaveImuSensorBiases(XMImuSensorType type, const double* biases);
bool xmGetImuSensorBiases(XMImuSensorType type, double* biases);

// Fixed hooks of this system.
unsigned int xmGetWeekDayReq();
unsigned int xmGetMsInt();
void xmWriteDataToPort(int port, unsigned char* data, int length);
int get_name_of_swap_port_QIMU(char* name);
int get_esc_mode_for_QIMU();
void xmOutputApiAuxIntegratedSolution(XMApiAuxIntegratedSolutionForOutput& solution);
bool visorApi_VisorIsPresented();
void visorApi_GetVisorData(ApiVisorSolution& solution);
void api3DCam_Use3DCam();

// Debug-print switches; a port below 0 is no port.
int getXmDprintPort();
int getEscDprintPort();
int getEscTestPrintPort();
int getDtiltDprintPort();
bool getXimuDebugPrintEnabledFlag();
bool getEscDebugPrintEnabledFlag();
bool getEscTestPrintEnabledFlag();
bool getDtiltDebugPrintEnabledFlag();
bool getCalibDebugPrintEnabledFlag();
bool setXmDprintPort(int port);
bool setEscDprintPort(int port);
bool setEscTestPrintPort(int port);
bool setDtiltDprintPort(int port);
bool setXimuDebugPrintEnabledFlag(bool enabled);
bool setEscDebugPrintEnabledFlag(bool enabled);
bool setEscTestPrintEnabledFlag(bool enabled);
bool setDtiltDebugPrintEnabledFlag(bool enabled);
bool setCalibDebugPrintEnabledFlag(bool enabled);

// Gated debug prints; the output sink of this system discards what it gets.
void xm_dprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void xm_dprint_p(int port, const char* format, ...) __attribute__((format(printf, 2, 3)));
void esc_dprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void esc_dprint_p(int port, const char* format, ...) __attribute__((format(printf, 2, 3)));
void esc_test_dprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dtlt_dprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void calib_dprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dprint(int port, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dvprint(int port, const char* format, va_list args);

// Observes what reaches the sink (tests); empty by default.
void setDprintSinkObserver(std::function<void(int port, const char* format)> observer);

// Reports a failed internal check to the information log and returns.
void assert_failed(const char* file, unsigned int line, const char* text);
