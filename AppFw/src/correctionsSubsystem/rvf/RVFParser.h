#pragma once

// Reader of the receiver's own message stream as attached devices send it: two identifier
// characters, three upper-case hex digits of body length, the body; lines of other text (NMEA
// sentences) may run between the messages. The parser cuts the stream across any chunking and
// resynchronises after garbage or a message that turns out to be false; a client decides what
// to take. No allocation while parsing.

// The message handed to clients; valid only during the call.
struct RVFMessage {
    int id = 0;                  // first identifier character * 256 + second
    int length = 0;              // body length from the header
    const char* data = nullptr;  // the 5 header bytes, then the body
};

class RVFPClient {
  public:
    enum Action { Take = 0, Skip = 1, NotAHeader = 2 };
    virtual ~RVFPClient() = default;
    // What to do with the message whose header was just read.
    virtual int announce(const RVFMessage&) { return NotAHeader; }
    // True: the message is accepted; false makes the parser search its bytes again.
    virtual bool message(const RVFMessage&) { return false; }
    // A line of foreign data with its line-end bytes; `next` is the byte after them (the LF when
    // the line ended in one; -1: the line was cut at the longest length held). True: accepted.
    virtual bool foreign(const char* /*data*/, int /*length*/, int /*next*/) { return false; }
    virtual void reset() {}
};

// Declines everything; the parser does not even call it.
class RVFDummyClient : public RVFPClient {
  public:
    static RVFDummyClient& instance();
};

class RVFParser : public RVFMessage {
  public:
    enum State { Resync = 0, Extract = 1, SkipBody = 2, Next = 3, Foreign = 4 };

    // Without a buffer the parser allocates `size` bytes itself; without a client it uses the dummy.
    RVFParser(char* buffer, int size, RVFPClient* client = nullptr);
    ~RVFParser();
    RVFParser(const RVFParser&) = delete;
    RVFParser& operator=(const RVFParser&) = delete;

    // Consumes the chunk completely, calling the client as elements complete.
    void process(const void* data, int count);
    // Drops any held bytes, returns to the search and resets the client.
    void reset();
    void setClient(RVFPClient* client);
    void setForeignBounds(int min, int max);
    void setState(int state);
    // Collects identifier characters into the buffer, skipping (and clearing on) other bytes:
    // true when two are held or a foreign start character is met, false when the input runs out.
    bool findId(const char*& cursor, int& count);

    int state() const { return _state; }
    int held() const { return _held; }
    int maxBody() const { return _maxBody; }
    int minForeign() const { return _minForeign; }
    int maxForeign() const { return _maxForeign; }

  private:
    using StateFn = int (*)(RVFParser&, const char*, int);
    static int sfResync_(RVFParser&, const char*, int);
    static int sfExtract_(RVFParser&, const char*, int);
    static int sfSkip_(RVFParser&, const char*, int);
    static int sfNext_(RVFParser&, const char*, int);
    static int sfForeign_(RVFParser&, const char*, int);
    static const StateFn stateTable_[5];
    static const int actionToState_[3];

    bool headerFound();
    // A header just entered Extract or Skip: a message without body is complete at once.
    int enteredMessage(int consumed);
    // A foreign line is complete: offered to the client, searched again when declined.
    int finishLine(int consumed, int next);
    bool dummy() const { return _client == &RVFDummyClient::instance(); }
    // The consumed count asking for a re-scan of the held bytes from their second one. Always
    // negative: one pass can consume more than the buffer holds, so no offset could keep the two
    // kinds of result apart.
    static int rescan(int consumed) { return -consumed - 1; }

    int _maxBody;
    int _minForeign;
    int _maxForeign;
    char* _buffer;
    bool _ownBuffer;
    int _held = 0;
    int _state = Resync;
    RVFPClient* _client;
    StateFn _stateFn;
};
