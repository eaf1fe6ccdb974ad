#pragma once

#include <memory>

#include <Poco/NotificationCenter.h>

// The receiver-message centre the maker's decoders post on; null when none is registered, and
// then they post nothing.
std::shared_ptr<Poco::NotificationCenter> receiverCentre();
