#pragma once

#include "correctionsSubsystem/rvf/RVFParser.h"

// CRC-16, polynomial 0x1021, most significant bit first, no reflection or final inversion,
// continuing from `crc`: the receiver messages' 16-bit check.
unsigned crc16(unsigned crc, const char* data, int count);
// Entry i is the CRC of the byte i.
const unsigned short* crc16table();

// A user of the filter: handlers are registered per identifier with a client; every registered
// client hears of epochs and resets.
class RvsMsgClient {
  public:
    virtual void reset() {}
    virtual void startOfEpoch(int /*time*/) {}
    virtual void endOfEpoch(int /*time*/) {}
    virtual ~RvsMsgClient() = default;
};

// Told of each message's fate.
class RvsMsgNotify {
  public:
    virtual ~RvsMsgNotify() = default;
    virtual void notify(bool /*accepted*/) {}
    virtual void notifyReset() {}
};
using RvsMsgEmptyNotify = RvsMsgNotify;

// Takes what the descriptor table does not know: messages and foreign lines (NMEA sentences).
class RvsUnknownMsgClient {
  public:
    virtual ~RvsUnknownMsgClient() = default;
    virtual void unknownReset() {}
    virtual bool foreign(const char* /*data*/, int /*length*/, int /*next*/) { return false; }
    virtual bool announce(const RVFMessage&) { return false; }
    virtual bool message(const RVFMessage&) { return false; }
};
using RvsMsgEmptyUnknown = RvsUnknownMsgClient;

// The parser's client for the receiver's own messages: knows each identifier's checksum rule
// from a built-in table, checks it and calls the handler registered for the identifier; turns
// the epoch messages "~~", "::" and "||" into start and end of epoch.
class RvsMsgFilter : public RVFPClient {
  public:
    using Handler = bool (*)(RvsMsgClient*, const RVFMessage&);
    static constexpr int kClients = 12;
    static constexpr int kFunctions = 42;

    explicit RvsMsgFilter(int maxMsgLen);
    ~RvsMsgFilter() override;
    RvsMsgFilter(const RvsMsgFilter&) = delete;
    RvsMsgFilter& operator=(const RvsMsgFilter&) = delete;

    // The built-in client: the default handler and the epoch handlers.
    class Client : public RvsMsgClient {
      public:
        explicit Client(RvsMsgFilter& filter) : _filter(filter) {}
        bool setHandler(unsigned short id, Handler fn) { return _filter.setHandler(id, this, fn); }
        void setHandlers();
        static bool h_foo(RvsMsgClient*, const RVFMessage&) { return true; }

      private:
        static bool h_start(RvsMsgClient*, const RVFMessage&);
        static bool h_end(RvsMsgClient*, const RVFMessage&);
        static bool h_endNoTime(RvsMsgClient*, const RVFMessage&);
        RvsMsgFilter& _filter;
    };

    // False for an identifier the table lacks or when the slots are full; a null client or
    // function restores the default handler.
    bool setHandler(unsigned short id, RvsMsgClient* client, Handler fn);
    void setDefHandler(RvsMsgClient* client, Handler fn);
    void setNotify(RvsMsgNotify* notify);
    void setUnknownClient(RvsUnknownMsgClient* client);
    void setMaxMsgLen(int n) { _maxMsgLen = n; }
    // The client's slot, added when new; kClients when all are taken.
    int addClient_(RvsMsgClient* client);
    // The current message's handler, without a checksum test.
    bool process(const RVFMessage& message);
    void startOfEpoch_(int time);
    void endOfEpoch_(int time);

    int announce(const RVFMessage& message) override;
    bool message(const RVFMessage& message) override;
    bool foreign(const char* data, int length, int next) override;
    void reset() override;

    // The checksum rule of an identifier: flags of its table entry, -1 when it has none.
    static int flagsOf(unsigned short id);

  private:
    bool checksumHolds(const RVFMessage& message) const;

    int _descriptor = -1;  // index of the current message's entry, -1 for none
    int _maxMsgLen;
    int _nClients = 1;
    int _nFunctions = 1;
    RvsMsgNotify* _notify;
    unsigned char (*_handlers)[2];
    RvsMsgClient* _clients[kClients] = {};
    Handler _functions[kFunctions] = {};
    Client _builtIn{*this};
    RvsUnknownMsgClient* _unknown;
};
