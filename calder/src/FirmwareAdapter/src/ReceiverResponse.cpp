/*
 * Fills the stored response record that the parsers reuse from one answer to the next.
 */
#include "ReceiverResponse.h"

void ReceiverResponse::setResponse(const std::string& cmdId, const std::string& size, int clientReqId,
                                   int basicFieldId, const std::string& data, const std::string& info) {
    m_response.sgsId = cmdId;
    m_response.sgsLenght = size;
    m_response.sgsClientReqId = clientReqId;
    m_response.sgsBasicFieldId = basicFieldId;
    m_response.data.assign(data.begin(), data.end());
    m_response.sgsInfo = info;
}

// Takes the basic field id first, whereas setResponse() takes the client request id first; both
// are int, so swapped arguments compile.
void ReceiverResponse::setReqId(int basicFieldId, int clientReqId) {
    m_response.sgsBasicFieldId = basicFieldId;
    m_response.sgsClientReqId = clientReqId;
}
