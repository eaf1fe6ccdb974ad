// The record of one parsed answer of the receiver link.
#pragma once

#include <string>
#include <vector>

class ReceiverResponse {
  public:
    // 0 answer, 1 error, 2 error answer whose request tag cannot be read.
    enum ResponseType : int { eAnswer = 0, eError = 1, eErrorNoTag = 2 };

    struct Response {
        std::string sgsId;       // "RE", "ER", or "rvs/" and a message identifier
        std::string sgsLenght;   // the length field as it arrived
        int sgsClientReqId = -1; // uid of the request named in the tag
        int sgsBasicFieldId = -1;
        std::string sgsInfo;
        std::vector<char> data;  // body bytes
        ResponseType type = eAnswer;

        std::string text() const { return std::string(data.begin(), data.end()); }
    };

    void setResponse(const std::string& cmdId, const std::string& size, int clientReqId, int basicFieldId,
                     const std::string& data, const std::string& info);
    void setType(ResponseType type) { m_response.type = type; }
    void setCmdId(const std::string& id) { m_response.sgsId = id; }
    void setReqId(int basicFieldId, int clientReqId);
    Response getResponse() const { return m_response; }

  private:
    Response m_response;
};
