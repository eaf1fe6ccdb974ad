// A client interface that keeps the refusal it is given rather than send it: the servers ask the
// Dispatcher's session check with it and answer the refusal in their own way.
#pragma once

#include <string>

#include "ErrorStruct.h"
#include "IReceiveInterface.h"

class HeldRefusal : public IReceiveInterface {
  public:
    using IReceiveInterface::IReceiveInterface;
    bool send(const std::string&, const std::string&, Permission::EPermissionType) override { return true; }
    bool sendError(const ErrorStructVector& refusal, const std::string&) override {
        errors = refusal;
        return true;
    }
    using IReceiveInterface::send;
    ErrorStructVector errors;
};
