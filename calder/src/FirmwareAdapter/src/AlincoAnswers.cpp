#include "AlincoAnswers.h"

namespace alinco_answers {

Kind classify(const std::string& trimmed) {
    if (trimmed.find("@01") != std::string::npos) {
        return Kind::error;
    }
    return trimmed.find("@00") == std::string::npos ? Kind::value : Kind::accepted;
}

std::shared_ptr<ReceiverResponse>& value(std::shared_ptr<ReceiverResponse>& record, const std::string& data,
                                         const char* model, const zek::log::log_location_t& where) {
    record->setType(ReceiverResponse::eAnswer);
    record->setResponse("RE", "", 0, 0, data, "");
    zek::log::debug(where, "{} response {}", model, data);
    return record;
}

std::shared_ptr<ReceiverResponse>& accepted(std::shared_ptr<ReceiverResponse>& record, const std::string& answer,
                                            const char* model, const zek::log::log_location_t& where) {
    record->setType(ReceiverResponse::eAnswer);
    record->setResponse("RE", "", 0, 0, "", "");
    zek::log::debug(where, "{} response {}", model, answer);
    return record;
}

std::shared_ptr<ReceiverResponse>& error(std::shared_ptr<ReceiverResponse>& record, const std::string& answer,
                                         const char* model, const zek::log::log_location_t& where) {
    record->setType(ReceiverResponse::eError);
    record->setCmdId("ER");
    zek::log::debug(where, "{} response {}", model, answer);
    return record;
}

bool fixedField(const std::string& field, const char* modelText, std::string& out) {
    if (field == "Manufacturer") {
        out = "Velcor";
        return true;
    }
    if (field == "Model") {
        out = modelText;
        return true;
    }
    return false;
}

}  // namespace alinco_answers
