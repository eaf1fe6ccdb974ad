/*
 * Defines the static data of SbfConverterDL: a fixed table pairing input-mode parameter names with
 * one-character codes, and two strings shared under a mutex. The strings are read through getters
 * that return copies, while quality and correction age are constants here.
 */
#include "sbfSubsystem/SbfConverter.h"

// Codes are case-sensitive: 'n' and 'N', or 'u' and 'U', stand for different entries. All six
// ntrip names share 'n', so a code alone does not always identify one parameter.
const std::vector<std::pair<std::string, char>> SbfConverterDL::modePairs = {
    {"par.dev.ntrip._1.imode", 'n'}, {"par.dev.ntrip._2.imode", 'n'}, {"par.dev.ntrip._3.imode", 'n'},
    {"par.dev.ntrip.a.imode", 'n'},  {"par.dev.ntrip.b.imode", 'n'},  {"par.dev.ntrip.c.imode", 'n'},
    {"par.dev.btc.a.imode", 'O'},    {"par.dev.btsp.a.imode", 'N'},   {"par.dev.btsvc.a.imode", 'P'},
    {"par.dev.ble.a.imode", 'i'},    {"par.dev.blec.a.imode", 'Q'},   {"par.dev.blesvc.a.imode", 'R'},
    {"par.dev.modem.a.imode", 'M'},  {"par.dev.tcpc.a.imode", 'J'},   {"par.dev.ser.a.imode", 'A'},
    {"par.dev.ser.b.imode", 'B'},    {"par.dev.ser.c.imode", 'C'},    {"par.dev.ser.d.imode", 'D'},
    {"par.dev.tcp.a.imode", 'E'},    {"par.dev.tcp.b.imode", 'F'},    {"par.dev.tcp.c.imode", 'G'},
    {"par.dev.tcp.d.imode", 'H'},    {"par.dev.tcp.e.imode", 'I'},    {"par.dev.tcp.f.imode", 'V'},
    {"par.dev.tcp.g.imode", 'W'},    {"par.dev.tcp.h.imode", 'X'},    {"par.dev.tcp.i.imode", 'Y'},
    {"par.dev.tcp.j.imode", 'Z'},    {"par.dev.usb.a.imode", 'U'},    {"par.dev.usbh.a.imode", 'u'},
};

std::mutex SbfConverterDL::sharedMutex;
std::string SbfConverterDL::dataLinkIdentifierShared;
std::string SbfConverterDL::dataLinkTypeShared;

float SbfConverterDL::getDataLinkQualityShared() {
    return 0.0f;
}
std::uint16_t SbfConverterDL::getCorrectionAgeShared() {
    return 999;
}
std::string SbfConverterDL::getDataLinkTypeShared() {
    // The copy is made under the lock, so the caller can keep it. Type and identifier are locked
    // separately, so two calls may straddle an update.
    std::lock_guard<std::mutex> lock(sharedMutex);
    return dataLinkTypeShared;
}
std::string SbfConverterDL::getDataLinkIdentifierShared() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    return dataLinkIdentifierShared;
}
