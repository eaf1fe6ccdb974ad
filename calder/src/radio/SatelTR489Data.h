// The command texts of the Satel radios (TR4+, TR9, TR489): Satel "SL" commands in UHF mode,
// TOLK-form "modem/fh" commands in frequency-hopping mode, the bare mode switches and the store
// command. Texts carry no line end; the sender appends "\r\n".
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "radio/RadioTypes.h"

namespace radio::detail {

// Carries argument types without values, so that genCmd can compare lists at compile time.
template <class... A>
struct ArgList {};
// Want is named by the caller and Have is deduced from the tag. The types must be identical, since
// no conversion is considered: a short does not pass for an int.
template <class... Want, class... Have>
constexpr bool sameArgs(ArgList<Have...>) {
    // The lengths have to be settled in a constexpr branch of their own, because expanding two
    // packs of different length together does not compile.
    if constexpr (sizeof...(Want) != sizeof...(Have)) {
        return false;
    } else {
        // With two empty lists the fold over && gives true.
        return (std::is_same_v<Want, Have> && ...);
    }
}

// A text argument of the address lists; a null pointer is a logic error, as the standard text
// constructor has it.
inline std::string text(const std::string& s) { return s; }
// Lets genCmd treat pointer and string arguments alike in one pack expansion.
inline std::string text(const char* p) {
    // Building a std::string from null is undefined, so the check has to come before the return.
    if (p == nullptr) {
        throw std::logic_error("basic_string: construction from null is not valid");
    }
    return p;
}

}  // namespace radio::detail

// Holds no data: each text depends on the arguments and the constant tables alone. The macro lists
// below declare what the cpp file defines with ids, so a new setting needs a line in both places,
// a table row and a handler entry.
class SatelTR489Data {
  public:
    // Passed by value and zero throughout by default. genCmd recognises a channel set by exactly
    // this type.
    struct ChannelInfoData {
        // Sent as the N field; the index, sent as I, is a separate argument and may differ.
        std::int32_t number = 0;
        std::int32_t txFrequency = 0;  // Hz
        std::int32_t rxFrequency = 0;  // Hz
        std::int32_t spacing = 0;      // Hz
        // Appended to the P field without conversion, unlike the three values in Hz.
        std::int32_t power = 0;
    };

    // Read-only settings: a getter, an empty setter and the kind switch.
#define SATEL_READ_ONLY(name)                                                                       \
    std::string gen##name##GetCmd() const;                                                          \
    std::string gen##name##SetCmd() const;                                                          \
    std::string gen##name##Cmd(radio::ETypeCmd kind) const;
    SATEL_READ_ONLY(Modem)
    SATEL_READ_ONLY(Product)
    SATEL_READ_ONLY(Serial)
    SATEL_READ_ONLY(Hardware)
    SATEL_READ_ONLY(Firmware)
    SATEL_READ_ONLY(Baud)
#undef SATEL_READ_ONLY

    // Settings of one int value.
#define SATEL_ONE_VALUE(name)                                                                       \
    std::string gen##name##GetCmd() const;                                                          \
    std::string gen##name##SetCmd(int value) const;                                                 \
    std::string gen##name##Cmd(radio::ETypeCmd kind, int value) const;
    SATEL_ONE_VALUE(Type)
    SATEL_ONE_VALUE(Fec)
    SATEL_ONE_VALUE(Channel)
    SATEL_ONE_VALUE(Protocol)
    SATEL_ONE_VALUE(RXonly)
    SATEL_ONE_VALUE(Repeater)
    SATEL_ONE_VALUE(Power)
    SATEL_ONE_VALUE(CRC)
    SATEL_ONE_VALUE(Threshold)
    SATEL_ONE_VALUE(TXdelay)
    SATEL_ONE_VALUE(TxRxPriority)
    SATEL_ONE_VALUE(TXAddressMode)
    SATEL_ONE_VALUE(TX1Adress)
    SATEL_ONE_VALUE(TX2Adress)
    SATEL_ONE_VALUE(RXAddressMode)
    SATEL_ONE_VALUE(RX1Adress)
    SATEL_ONE_VALUE(RX2Adress)
    SATEL_ONE_VALUE(FhType)
    SATEL_ONE_VALUE(FhProtocol)
    SATEL_ONE_VALUE(FhRlink)
    SATEL_ONE_VALUE(FhExtrLink)
    SATEL_ONE_VALUE(FhLocation)
    SATEL_ONE_VALUE(FhBase)
    SATEL_ONE_VALUE(FhPower)
    SATEL_ONE_VALUE(FhNetId)
    SATEL_ONE_VALUE(FhRepNetId)
    SATEL_ONE_VALUE(FhHotLock)
    SATEL_ONE_VALUE(FhSavePower)
    SATEL_ONE_VALUE(ChannelSize)
    SATEL_ONE_VALUE(SLMode)
#undef SATEL_ONE_VALUE

    std::string genCallsignGetCmd() const;
    std::string genCallsignSetCmd(bool on, int number, const std::string& callsign) const;
    std::string genCallsignCmd(radio::ETypeCmd kind, bool on, int number, const std::string& callsign) const;

    std::string genChannelInfoGetCmd(int index) const;
    // The only setter whose arguments are converted to other units on the way into the text.
    std::string genChannelInfoSetCmd(int index, ChannelInfoData channel) const;
    std::string genChannelInfoCmd(radio::ETypeCmd kind, int index, ChannelInfoData channel) const;

    std::string genRx1Tx1Rx2Tx2GetCmd() const;
    // Mind the order: receive pair, then transmit pair.
    std::string genRx1Tx1Rx2Tx2SetCmd(const std::string& rx1, const std::string& rx2, const std::string& tx1,
                                      const std::string& tx2) const;
    std::string genRx1Tx1Rx2Tx2Cmd(radio::ETypeCmd kind, const std::string& rx1, const std::string& rx2,
                                   const std::string& tx1, const std::string& tx2) const;

    // Set-only actions: the set text for kind 1, else empty.
    std::string genSaveSettingsCmd(radio::ETypeCmd kind) const;
    std::string genCmdModeFhCmd(radio::ETypeCmd kind) const;
    std::string genDataModeFhCmd(radio::ETypeCmd kind) const;
    std::string genCmdModeUhfCmd(radio::ETypeCmd kind) const;
    std::string genDataModeUhfCmd(radio::ETypeCmd kind) const;

    // The text of an id, a kind and one of the seven argument lists; empty outside ids 0 to 43.
    template <class... Args>
    std::string genCmd(radio::ESatelTR489Cmds id, radio::ETypeCmd kind, Args... args) const {
        using L = radio::detail::ArgList<std::decay_t<Args>...>;
        const int n = static_cast<int>(id);
        // The enum can hold any int, and the handler array is indexed without a check further on,
        // so the range has to be tested first.
        if (n < 0 || n > radio::satelLastCmd) {
            return {};
        }
        // For these ids extra arguments are accepted and ignored.
        if (kindPassed(n)) {
            return kindCmd(n, kind);
        }
        // The argument list, not the kind, chooses between set and get here. The call sign must
        // arrive as std::string: a literal decays to const char*, does not match, and gives the
        // query.
        if (n == radio::satelCallsign) {
            // The branch must be constexpr, because the setter call would not compile for other
            // argument lists.
            if constexpr (radio::detail::sameArgs<bool, int, std::string>(L{})) {
                return genCallsignSetCmd(args...);
            } else {
                return genCallsignGetCmd();
            }
        }
        // Again the types decide: one int reads that channel, an int with a ChannelInfoData writes
        // it, anything else gives an empty text.
        if (n == radio::satelChannelInfo) {
            if constexpr (radio::detail::sameArgs<int>(L{})) {
                return genChannelInfoGetCmd(args...);
            } else if constexpr (radio::detail::sameArgs<int, ChannelInfoData>(L{})) {
                return genChannelInfoSetCmd(args...);
            } else {
                return {};
            }
        }
        // A set needs both the kind and four texts in one of these three type patterns. Otherwise
        // the query is returned, also for a set with other arguments.
        if (n == radio::satelAllAddresses) {
            if constexpr (radio::detail::sameArgs<std::string, std::string, std::string, std::string>(L{}) ||
                          radio::detail::sameArgs<const char*, const char*, const char*, const char*>(L{}) ||
                          radio::detail::sameArgs<std::string, const char*, const char*, const char*>(L{})) {
                if (kind == radio::set) {
                    // A braced list converts the texts in the order of the call.
                    const std::array<std::string, 4> t{radio::detail::text(args)...};
                    return genRx1Tx1Rx2Tx2SetCmd(t[0], t[1], t[2], t[3]);
                }
            }
            return genRx1Tx1Rx2Tx2GetCmd();
        }
        // Only a set with exactly one int writes. Id 7 with set and 1 gives "SL%F=1", while the
        // same id with set and no value falls through to the query "SL%F?".
        if constexpr (radio::detail::sameArgs<int>(L{})) {
            if (kind == radio::set) {
                return oneValueSet(n, args...);
            }
        }
        return oneValueGet(n);
    }

  private:
    // The helpers below rely on the range check in genCmd and are not meant for unchecked ids.
    static bool kindPassed(int id);
    std::string kindCmd(int id, radio::ETypeCmd kind) const;
    std::string oneValueGet(int id) const;
    std::string oneValueSet(int id, int value) const;
};
