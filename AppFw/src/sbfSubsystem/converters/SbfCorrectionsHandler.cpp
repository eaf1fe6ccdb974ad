/*
 * Checks each DiffCorrIn block, cuts the RTCM frame out of it and passes the frame to the
 * correction sink. The Mode byte picks the path: 0 rebuilds RTCM 2 words into a member buffer, 2
 * passes an RTCM 3 frame straight from the block's bytes, and other values are dropped without a
 * log line. Every length is checked against the block before the frame is read. Without a sink the
 * checks and their log lines still run, but nothing is handed on.
 */
#include "sbfSubsystem/converters/SbfCorrectionsHandler.h"

#include "loggers/DebugLogger.h"
#include "notification/KindObserver.h"
#include "sbfSubsystem/ApplicationServices.h"
#include "sbfSubsystem/CorrectionSink.h"

namespace {

constexpr std::uint16_t kDiffCorrInRev0 = 0x171F;
constexpr std::size_t kContent = 16;

}  // namespace

SbfCorrectionsHandler::SbfCorrectionsHandler()
    : _logger(DebugLogger::getInstance().getLogger("SbfCorrectionsHandler")) {}

void SbfCorrectionsHandler::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    // A sink set earlier through setPositioningCorrection is kept; the lookup only fills an empty
    // pointer.
    if (!_positioningCorrection)
        _positioningCorrection = findApplicationService<CorrectionSink>();
    sbfCenter->addObserver(KindObserver<SbfCorrectionsHandler, SbfNotificationDiffCorrIn>(
        *this, &SbfCorrectionsHandler::handleCorrBlock));
}

void SbfCorrectionsHandler::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    sbfCenter->removeObserver(KindObserver<SbfCorrectionsHandler, SbfNotificationDiffCorrIn>(
        *this, &SbfCorrectionsHandler::handleCorrBlock));
}

void SbfCorrectionsHandler::handleCorrBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification) {
    handleBlock(blockView(*notification));
}

// Bit 30 carries the last parity bit of the preceding word. When it is set, RTCM 2 sends the 24
// data bits (29 to 6) inverted, so they are flipped here, while the six parity bits stay as
// stored.
void SbfCorrectionsHandler::rtcm2WordBytes(std::uint32_t word, unsigned char* out) {
    if (word & (1u << 30))
        word ^= 0x3FFFFFC0u;
    for (int g = 0; g < 5; ++g) {
        const unsigned six = (word >> (24 - 6 * g)) & 0x3Fu;
        unsigned reversed = 0;
        // The serial format sends the least significant bit first, so each six-bit group is
        // mirrored, then marked with 0x40. A word starting with 0x66 has the top group 011001,
        // mirrored 100110, which gives the byte 0x66.
        for (int b = 0; b < 6; ++b)
            reversed |= ((six >> b) & 1u) << (5 - b);
        out[g] = static_cast<unsigned char>(0x40u | reversed);
    }
}

void SbfCorrectionsHandler::handleBlock(const sbf::BlockView& block) {
    // The whole ID is compared, revision bits included, so a later revision of the same block
    // number is refused too.
    if (block.id().value_or(0) != kDiffCorrInRev0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR, "Unknown DiffCorrIn version encountered");
        return;
    }
    const auto mode = block.u1(14);
    if (!mode)
        return;
    if (*mode == 0) {
        if (_logger.trace())  // the hot path allocates nothing
            _logger.trace("Handling RTCMv2 message");
        const auto first = block.u4(kContent);
        if (!first || ((*first >> 22) & 0xFFu) != 0x66u) {
            _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR, "Received RTCMv2 header is not valid");
            return;
        }
        const auto second = block.u4(kContent + 4);
        // The length field counts the data words after the two header words. A value of 3 gives 5
        // words: 20 bytes in the block, 25 in the buffer. The maximum, 31, gives 33 words and 165
        // bytes, which fits the 168-byte buffer.
        const std::size_t words = second ? ((*second >> 9) & 0x1Fu) + 2 : 0;
        if (!second || !block.sub(kContent, 4 * words)) {
            _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                               "Received RTCMv2 frame reaches past its DiffCorrIn block");
            return;
        }
        for (std::size_t w = 0; w < words; ++w)
            rtcm2WordBytes(*block.u4(kContent + 4 * w), &_rtcm2Buffer[5 * w]);
        if (_positioningCorrection)
            _positioningCorrection->decodeRtcm2(_rtcm2Buffer.data(), 5 * words);
    } else if (*mode == 2) {
        if (_logger.trace())
            _logger.trace("Handling RTCMv3 message");
        const auto header = block.sub(kContent, 3);
        if (header && header->data()[1] >= 4) {
            _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR, "Received RTCMv3 header is not valid!");
            return;
        }
        // The 10-bit payload length grows by 3 header and 3 CRC bytes: 0x00 0x13 means 19, so 25
        // bytes are handed on. A missing header gives size 0 and is refused by the test below.
        const std::size_t size = header ? (((header->data()[1] & 3u) << 8) | header->data()[2]) + 6u : 0;
        const auto frame = block.sub(kContent, size);
        if (!header || !frame) {
            _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                               "Received RTCMv3 frame reaches past its DiffCorrIn block");
            return;
        }
        if (_positioningCorrection)
            _positioningCorrection->decodeRtcm3(frame->data(), frame->size());
    }
}
