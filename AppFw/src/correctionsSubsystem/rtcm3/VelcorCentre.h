#pragma once

#include "notification/NotificationCenter.h"
#include <memory>

// The receiver-message centre the maker's decoders post on; null when none is registered, and
// then they post nothing.
std::shared_ptr<zek::NotificationCenter> receiverCentre();
