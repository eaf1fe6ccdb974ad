/*
 * Runs one kernel as a state machine over a byte stream: input is copied in slices that fit the
 * kernel's free space, and after each slice the state methods run until one reports that it needs
 * more. The current state is kept both here and in the kernel, and the two are matched after each
 * transition and after each slice.
 */
#include "correctionsSubsystem/NavDecoder.h"

#include <algorithm>

void NAV_Decoder::setDecoder(NAV_Decoder_Kernel* kernel, tRcvPort port) {
    _kernel = kernel;
    _port = port;
    if (_kernel != nullptr) {
        _kernel->state = _state;
    }
}

void NAV_Decoder::reset() {
    std::lock_guard<std::mutex> lock(_feed);
    _state = NAV_Decoder_Kernel::SYNCHRO;
    if (_kernel != nullptr) {
        _kernel->reset(_port);
        _kernel->state = NAV_Decoder_Kernel::SYNCHRO;
    }
}

void NAV_Decoder::step() {
    while (_state >= NAV_Decoder_Kernel::SYNCHRO && _state <= NAV_Decoder_Kernel::DECODING) {
        int next = NAV_Decoder_Kernel::WAIT_INPUT;
        switch (_state) {
            case NAV_Decoder_Kernel::SYNCHRO:
                next = _kernel->stateSynchro();
                break;
            case NAV_Decoder_Kernel::COLLECTING:
                next = _kernel->stateCollecting();
                break;
            default:
                next = _kernel->stateDecoding();
                break;
        }
        // WAIT_INPUT is not stored, so the next slice resumes in the state that ran short.
        if (next == NAV_Decoder_Kernel::WAIT_INPUT) {
            return;
        }
        _state = next;
        _kernel->state = next;
    }
}

void NAV_Decoder::stateMachine() {
    std::lock_guard<std::mutex> lock(_feed);
    if (_kernel != nullptr) {
        step();
    }
}

void NAV_Decoder::putData(const unsigned char* data, int length) {
    if (_kernel == nullptr || length <= 0 || data == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(_feed);
    int consumed = 0;
    while (consumed < length) {
        // With 600 bytes free and 1024 given, the first slice is 600 and the next at most 424.
        const int n = std::min(_kernel->getDataSize(), length - consumed);
        if (n <= 0) {
            // A kernel that frees no space would spin here for ever; the rest of this input is lost.
            return;
        }
        _kernel->putData(data + consumed, n, _port);
        consumed += n;
        // Takes over a state that the kernel may have set while accepting the bytes.
        _state = _kernel->state;
        step();
    }
}
