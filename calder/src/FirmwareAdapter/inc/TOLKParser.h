// The receiver link's own parser: cuts Brandel's output into framed items (two-character id,
// three hex digits of length, that many bytes, the line end) and routes each to its signal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "IParser.h"

class TOLKParser : public IParser {
  public:
    // Request tag of the link's own queries ("%0_0%"); their replies go to linkReply only.
    static constexpr int kLinkRequestId = 0;
    // Longest run of bytes kept while a frame is incomplete.
    static constexpr std::size_t kMaxPending = 1u << 20;
    // Longest reply kept while its frames are joined.
    static constexpr std::size_t kMaxJoinedReply = 64u * 1024u;

    TOLKParser() = default;

    // Takes everything the stream holds and parses every complete item; true when at least one
    // item (or, in raw mode, one chunk) was delivered.
    bool parseAnswer(std::istream& input) override;
    // The value of a reply: the text after its tag.
    std::string parseData(const std::string& tag, const std::string& text) override;
    void setEmsent(bool sent) override { m_emSent = sent; }
    void sendStructure() override;
    void sendMsgStructure() override;
    void sendConfigStructure() override;
    void sendTerminalStructure() override;

    // Forgets a partial frame (the connection it came from is gone).
    void reset();
    // Parses text directly (the same as a stream holding it).
    bool parseText(const std::string& text);

    // Replies to the link's own queries.
    std::function<void(const ReceiverResponse::Response&)> linkReply;

  private:
    bool parsePending();
    void handleItem(std::string id, const std::string& length, const std::string& body);
    void handleConfig(const std::string& id, const std::string& length, const std::string& body);
    void handleResponse(const std::string& id, const std::string& length, const std::string& body);
    void handleError(const std::string& id, const std::string& length, const std::string& body);
    void handleMessage(const std::string& id, const std::string& length, const std::string& body);
    bool handleSourceTable(const std::string& text);
    void deliverReply();
    bool continuesJoin(const std::string& body) const;
    void finishJoin();

    // The reply of a client request whose frames are being joined.
    struct Join {
        bool active = false;
        bool dropped = false;
        std::string tag;
        std::string length;
        int uid = -1;
        int field = -1;
        std::string text;
    };
    Join m_join;

    std::string m_pending;
    std::vector<std::string> m_terminalLines;
    std::string m_sourceTable;
    bool m_emSent = false;
};
