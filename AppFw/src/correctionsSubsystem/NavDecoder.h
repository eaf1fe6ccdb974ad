#pragma once

#include <cstdint>
#include <mutex>

// The receiver input port to which a decoder attributes what it decodes.
enum tRcvPort : std::int32_t { RCV_PORT_DEFAULT = 0 };

// Owned by the caller, kept by the kernels; they never consult it.
class TimeCounter;

// A frame decoder with its own input buffer, run as three states by NAV_Decoder.
class NAV_Decoder_Kernel {
  public:
    enum State : int { SYNCHRO = 0, COLLECTING = 1, DECODING = 2, WAIT_INPUT = 3 };

    virtual ~NAV_Decoder_Kernel() = default;
    virtual void reset(tRcvPort port) = 0;
    // Bytes the kernel can accept now.
    virtual int getDataSize() const = 0;
    virtual int putData(const unsigned char* data, int length, tRcvPort port) = 0;
    virtual int stateSynchro() = 0;
    virtual int stateCollecting() = 0;
    virtual int stateDecoding() = 0;

    std::int32_t state = SYNCHRO;
};

// Feeds a byte stream arriving in pieces of any size to one kernel, in slices that fit its buffer.
// Several threads may feed one front end (the corrections thread, the HAS worker, the module-block
// thread): putData, reset and stateMachine take the feed lock. Client callbacks run under it and
// must not feed the same front end again.
class NAV_Decoder {
  public:
    NAV_Decoder() = default;
    NAV_Decoder(NAV_Decoder_Kernel* kernel, std::int32_t state, tRcvPort port)
        : _kernel(kernel), _state(state), _port(port) {}

    void setDecoder(NAV_Decoder_Kernel* kernel, tRcvPort port);
    void reset();
    void putData(const unsigned char* data, int length);
    // One stepping loop without new input.
    void stateMachine();

    // For a feeder that calls its kernel directly, under the same lock as every putData.
    std::mutex& feedMutex() { return _feed; }

    NAV_Decoder_Kernel* kernel() const { return _kernel; }
    std::int32_t state() const { return _state; }
    tRcvPort port() const { return _port; }

  private:
    void step();

    NAV_Decoder_Kernel* _kernel = nullptr;
    std::int32_t _state = 0;
    tRcvPort _port = RCV_PORT_DEFAULT;
    std::mutex _feed;
};
