#include "dtpserver/dtpserver.h"

dtpserver::dtpserver() = default;

const char* dtpserver::name() const { return "dtpserver"; }

void dtpserver::initialize(Poco::Util::Application&) {}

void dtpserver::uninitialize() {}
