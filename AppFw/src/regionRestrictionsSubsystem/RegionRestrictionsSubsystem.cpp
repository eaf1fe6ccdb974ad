#include "regionRestrictionsSubsystem/RegionRestrictionsSubsystem.h"

RegionRestrictionsSubsystem::RegionRestrictionsSubsystem() = default;

const char* RegionRestrictionsSubsystem::name() const { return "RegionRestrictionsSubsystem"; }

void RegionRestrictionsSubsystem::initialize(Poco::Util::Application&) {}

void RegionRestrictionsSubsystem::uninitialize() {}
