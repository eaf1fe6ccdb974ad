/*
 * Builds the members in declaration order, so radioData reads an already filled model.
 */
#include "radio/RadioManager.h"

RadioManager::RadioManager(const std::string& name, const std::string& address, std::chrono::milliseconds timeout)
    : model(name),
      radioData(std::make_unique<RadioData>(model)),
      connection(std::make_shared<AdapterConnection>(address, timeout)) {}
